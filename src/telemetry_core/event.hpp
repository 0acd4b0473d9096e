// Event: the one record hook mode produces and keeps, with its validation and its exact
// compact JSON form (the stored form in the event store and the retry spool). Pure
// functions; safe from any thread.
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
struct Invoked {
  friend bool operator==(const Invoked&, const Invoked&) = default;
};
struct InstructionsLoaded {
  friend bool operator==(const InstructionsLoaded&, const InstructionsLoaded&) = default;
};
struct InvocationFailed {
  friend bool operator==(const InvocationFailed&, const InvocationFailed&) = default;
};
struct StageReported {
  Stage stage;
  friend bool operator==(const StageReported&, const StageReported&) = default;
};
struct OutcomeReported {
  Outcome outcome;
  std::uint32_t checks_passed;
  std::uint32_t checks_failed;
  friend bool operator==(const OutcomeReported&, const OutcomeReported&) = default;
};
struct SessionStarted {
  friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};
struct SessionEnded {
  friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};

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
// The same content as a JSON value; its objects do not keep key order, so the stored
// form is always written with to_json_text.
json to_json_value(const Event& event);

// Reads an event back from a JSON value with the strict rules (unknown keys refused,
// invocation_id/skill may be null or missing). Does not validate.
Result<Event, Error> event_from_json(const json& value);

}  // namespace glimmerton
