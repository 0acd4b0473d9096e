// Event: the one record hook mode produces and keeps, with its validation and its exact
// compact JSON form (the stored form in the event store and the retry spool).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/result.hpp"
#include "support/strict_json.hpp"
#include "telemetry_core/error.hpp"

namespace glimmerton {

enum class Evidence { Observed, Reported };
enum class Stage { Started, Checking, Finished };
enum class Outcome { Passed, Failed, Unknown };

// Activity variants in their declared order; the order matters for scope and terminality.
struct Invoked {};
struct InstructionsLoaded {};
struct InvocationFailed {};
struct StageReported {
  Stage stage;
};
struct OutcomeReported {
  Outcome outcome;
  std::uint32_t checks_passed;
  std::uint32_t checks_failed;
};
struct SessionStarted {};
struct SessionEnded {};

using Activity = std::variant<Invoked, InstructionsLoaded, InvocationFailed, StageReported,
                              OutcomeReported, SessionStarted, SessionEnded>;

// Variants below this index are invocation-scoped; the rest are session-scoped.
constexpr std::size_t FIRST_SESSION_ACTIVITY = 5;

bool is_terminal(const Activity& activity);

struct Event {
  std::uint32_t schema_version = 1;
  std::string event_id;
  std::string project_id;
  std::string session_id;
  std::optional<std::string> invocation_id;
  std::optional<std::string> skill;
  std::string source_version;
  std::int64_t received_ms = 0;
  Evidence evidence = Evidence::Observed;
  Activity activity;

  // Checks in the fixed order; the first failing check decides the error.
  Status<Error> validate() const;

  friend bool operator==(const Event&, const Event&) = default;
};

// 1 to 128 bytes, each an ASCII letter or digit or one of - . _ :
bool valid_name(std::string_view name);

// The compact JSON form: ten keys in declared order, nulls for absent optionals,
// "activity" with "type" first.
std::string to_json_text(const Event& event);
json to_json_value(const Event& event);

// Reads an event back from a JSON value with the strict rules (unknown keys refused,
// invocation_id/skill may be null or missing). Does not validate.
Result<Event, Error> event_from_json(const json& value);

}  // namespace glimmerton
