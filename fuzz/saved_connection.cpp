// libFuzzer target: arbitrary bytes as the saved connection's text in the credential store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  const auto config = config_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  // The record written back reads back the same and is its own fixed point. Strings came
  // through the JSON reader, so they are UTF-8 and nothing is replaced on writing.
  const std::string text = config_to_text(*config);
  const auto again = config_from_text(text);
  if (!again || !(*again == *config) || config_to_text(*again) != text) __builtin_trap();
  return 0;
}
