// libFuzzer target: arbitrary bytes as the retry spool's journal file.
#include <cstddef>
#include <cstdint>

#include "telemetry_core/retry_spool.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  const auto journal = parse_journal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!journal) return 0;
  if (journal->events.size() > MAX_JOURNAL_EVENTS) __builtin_trap();
  // What was accepted is written back in the canonical form, which reads back the same
  // and is its own fixed point.
  const std::string text = journal_to_text(*journal);
  const auto again = parse_journal(text);
  if (!again || !(*again == *journal)) __builtin_trap();
  if (journal_to_text(*again) != text) __builtin_trap();
  return 0;
}
