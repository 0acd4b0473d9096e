// libFuzzer target: arbitrary bytes as a skill's report to Adapter::report.
#include <cstddef>
#include <cstdint>

#include "fuzz_project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  const auto& project = fuzzing::project();
  const std::string input =
      project.expand(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto result = project.adapter().report(input, 1760000000000);
  // A refused report is a normal outcome. Success holds the event directly, with no empty case as
  // observe has.
  if (result) {
    // Whatever the bytes say, the evidence must be Reported.
    if (result->evidence != Evidence::Reported) __builtin_trap();
    fuzzing::check_event(*result);
  }
  return 0;
}
