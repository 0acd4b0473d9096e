// libFuzzer target: arbitrary bytes as a coding agent's hook input to Adapter::observe.
#include <cstddef>
#include <cstdint>

#include "fuzz_project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  const auto& project = fuzzing::project();
  const std::string input =
      project.expand(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto result = project.adapter().observe(input, 1760000000000);
  // An error, or a success that holds no event, is an acceptable outcome for arbitrary bytes; the
  // checks apply once both layers hold a value.
  if (result && result->has_value()) {
    const Event& event = **result;
    // The receive time must be exactly the number passed to observe.
    if (event.evidence != Evidence::Observed || event.received_ms != 1760000000000) __builtin_trap();
    fuzzing::check_event(event);
  }
  return 0;
}
