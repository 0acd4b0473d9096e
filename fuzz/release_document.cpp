// libFuzzer target: arbitrary bytes as the website's release document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/updates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  const auto answer = release_answer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) {
    // A failure must carry one of these two messages, so a new error text in release_answer has to
    // be added here or the target traps.
    if (answer.error() != MSG_UNREADABLE_RELEASE && answer.error() != MSG_MISSING_RELEASE_VERSION) __builtin_trap();
    return 0;
  }
  const json* latest = member(*answer, "latest");
  const json* available = member(*answer, "available");
  // Null and type tests come before the get calls. Availability is plain inequality with
  // CURRENT_VERSION, so an older "latest" must also give true.
  if (!latest || !latest->is_string() || !available || !available->is_boolean() ||
      available->get<bool>() != (latest->get<std::string>() != CURRENT_VERSION)) {
    __builtin_trap();
  }
  if (to_compact(*answer).empty()) __builtin_trap();
  return 0;
}
