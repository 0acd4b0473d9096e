// libFuzzer target: arbitrary bytes as the model provider's reply, taken through what the
// agent loop does with it: the text, the tool-use blocks with their tool results, and
// the reply copied into the next request's messages and serialized.
#include <cstddef>
#include <cstdint>
#include <string>

#include "byok/agent_loop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  auto reply = provider_reply(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  const json* content = member(*reply, "content");
  if (!content || !content->is_array()) return 0;
  const std::string text = reply_text(*content);
  json messages = json::array({json{{"role", "assistant"}, {"content", *content}}});
  json results = json::array();
  for (const json& block : *content) {
    const json* input = member(block, "input");
    const json* id = member(block, "id");
    auto result = tool_result_block(id ? *id : json(nullptr), input ? *input : json(nullptr));
    if (result) results.push_back(std::move(*result));
  }
  messages.push_back(json{{"role", "user"}, {"content", std::move(results)}});
  const std::string body = to_compact(json{{"messages", messages}, {"text", text}});
  if (body.empty()) __builtin_trap();
  return 0;
}
