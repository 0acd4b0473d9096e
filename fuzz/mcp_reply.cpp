// libFuzzer target: arbitrary bytes as an MCP reply body, plain JSON or an event stream.
// What is picked out is used the way the agent loop uses it: copied and serialized.
#include <cstddef>
#include <cstdint>
#include <string>

#include "byok/mcp_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  constexpr std::string_view ID = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto result = rpc_result(body, ID);
  if (!result) {
    const std::string& message = result.error();
    if (message != MSG_MCP_INVALID && message != MSG_MCP_REJECTED && message != MSG_MCP_MISSING) __builtin_trap();
    return 0;
  }
  const json copy = *result;
  const std::string text = to_compact(json{{"params", copy}});
  if (text.empty()) __builtin_trap();
  return 0;
}
