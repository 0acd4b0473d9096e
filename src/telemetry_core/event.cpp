/*
 * Turns events into JSON and back and checks their content. Reading has two stages:
 * event_from_json settles types and number ranges and reports Json errors, then validate, called
 * separately, judges the values and how they fit together. Both writers take the activity, stage
 * and outcome words from the tables the reader searches. Position ties these tables to the enums
 * and to the Activity variant, so reordering one side alone changes the meaning of stored events.
 */
#include "telemetry_core/event.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace glimmerton {

namespace {

// The "type" texts in the declared order of the Activity variants.
constexpr std::array<std::string_view, std::variant_size_v<Activity>> ACTIVITY_TYPES = {
    "invoked",         "instructions_loaded", "invocation_failed", "stage_reported",
    "outcome_reported", "session_started",    "session_ended",
};
// Indexed by the enum's numeric value when writing, and the found index is cast back when reading:
// Stage::Checking is 1, so it is written as "checking". A new enumerator needs its text at the
// same position.
constexpr std::array<std::string_view, 3> STAGES = {"started", "checking", "finished"};
constexpr std::array<std::string_view, 3> OUTCOMES = {"passed", "failed", "unknown"};
// Only membership is looked up here; the order of the stored text is spelled out in to_json_text.
// A new field must be added to both, or event_from_json refuses what to_json_text wrote.
constexpr std::array<std::string_view, 10> EVENT_KEYS = {
    "schema_version", "event_id",       "project_id",  "session_id", "invocation_id",
    "skill",          "source_version", "received_ms", "evidence",   "activity",
};

constexpr std::size_t ID_LENGTH = 64;
constexpr std::size_t MAX_NAME = 128;

bool is_hex_id(std::string_view text) {
  if (text.size() != ID_LENGTH) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

bool is_reported(const Activity& activity) {
  return std::holds_alternative<StageReported>(activity) ||
         std::holds_alternative<OutcomeReported>(activity);
}

// A JSON string literal; the writer replaces bytes that are not UTF-8 instead of failing.
void append_string(std::string& out, std::string_view text) {
  // The JSON dump adds the quotes and escapes, so callers append the result as it is.
  out += to_compact(json(std::string(text)));
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

// An integral JSON number (not a float) within [min, max].
template <class T>
std::optional<T> integer_in_range(const json& value) {
  // The unsigned test has to come first: nlohmann's is_number_integer is true for unsigned numbers
  // too, and reading 2^63 or more as int64 would lose the value. For T = uint32, 4294967295 passes
  // and 4294967296 gives nullopt.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // Signed storage holds the parser's negative numbers and values set from signed integers in
    // code. The sign is tested before the cast, since -1 would become the largest uint64, which a
    // 64-bit T would accept.
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return std::nullopt;
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        return std::nullopt;
      }
    }
    return static_cast<T>(v);
  }
  return std::nullopt;
}

std::unexpected<Error> json_error() { return fail_with(make_error(ErrorKind::Json)); }

// The outer Result tells a wrong type from a usable answer, and the inner optional tells text from
// none. A missing key and null both give an empty optional; a number gives a Json error.
Result<std::optional<std::string>, Error> optional_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return json_error();
  return std::optional<std::string>(value->get<std::string>());
}

Result<Activity, Error> activity_from_json(const json& value) {
  if (!value.is_object()) return json_error();
  const std::string* type = string_member(value, "type");
  if (type == nullptr) return json_error();
  const auto index = index_of(ACTIVITY_TYPES, *type);
  if (!index) return json_error();
  // Case numbers are positions in ACTIVITY_TYPES and so the variant's own indices. Inserting an
  // activity means shifting the table, the variant, these cases and FIRST_SESSION_ACTIVITY
  // together.
  switch (*index) {
    case 0: return Activity(Invoked{});
    case 1: return Activity(InstructionsLoaded{});
    case 2: return Activity(InvocationFailed{});
    case 3: {
      if (!only_keys(value, {"type", "stage"})) return json_error();
      const std::string* stage = string_member(value, "stage");
      // string_member gives nullptr for an absent or non-string stage, so that case and an unknown
      // word end in the same error.
      const auto stage_index = stage ? index_of(STAGES, *stage) : std::nullopt;
      if (!stage_index) return json_error();
      return Activity(StageReported{static_cast<Stage>(*stage_index)});
    }
    case 4: {
      if (!only_keys(value, {"type", "outcome", "checks_passed", "checks_failed"})) {
        return json_error();
      }
      const std::string* outcome = string_member(value, "outcome");
      const auto outcome_index = outcome ? index_of(OUTCOMES, *outcome) : std::nullopt;
      const json* passed = member(value, "checks_passed");
      const json* failed = member(value, "checks_failed");
      if (!outcome_index || passed == nullptr || failed == nullptr) return json_error();
      const auto passed_count = integer_in_range<std::uint32_t>(*passed);
      const auto failed_count = integer_in_range<std::uint32_t>(*failed);
      if (!passed_count || !failed_count) return json_error();
      return Activity(
          OutcomeReported{static_cast<Outcome>(*outcome_index), *passed_count, *failed_count});
    }
    case 5: return Activity(SessionStarted{});
    default: return Activity(SessionEnded{});
  }
}

}  // namespace

// Decided by the variant alone: StageReported is not terminal even with Stage::Finished, while
// OutcomeReported is, whatever its outcome.
bool is_terminal(const Activity& activity) {
  return std::holds_alternative<InvocationFailed>(activity) ||
         std::holds_alternative<OutcomeReported>(activity) ||
         std::holds_alternative<SessionEnded>(activity);
}

// The limit counts bytes. The ASCII ranges shut out spaces, control characters and the bytes of
// multi-byte UTF-8 characters, so an accepted name appears in JSON without escapes.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_NAME) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    const bool mark = c == '-' || c == '.' || c == '_' || c == ':';
    if (!letter && !digit && !mark) return false;
  }
  return true;
}

Status<Error> Event::validate() const {
  const auto invalid = [] { return fail_with(make_error(ErrorKind::Invalid)); };
  // Checked before anything else, so an event of another schema version reports Schema even when
  // its other fields would also fail.
  if (schema_version != 1) return fail_with(make_error(ErrorKind::Schema));
  if (!is_hex_id(event_id) || !is_hex_id(project_id) || !is_hex_id(session_id)) return invalid();
  if (received_ms < 0) return invalid();
  if (!valid_name(source_version)) return invalid();
  if (invocation_id && !is_hex_id(*invocation_id)) return invalid();
  if (skill && !valid_name(*skill)) return invalid();
  // The variant index sets the scope, and both optional fields must agree with it. StageReported
  // is index 3, below 5, and needs an invocation_id and a skill; SessionEnded is index 6 and must
  // have neither. One of the two alone is refused either way.
  const bool invocation_scoped = activity.index() < FIRST_SESSION_ACTIVITY;
  if (invocation_scoped != invocation_id.has_value() || invocation_scoped != skill.has_value()) {
    return invalid();
  }
  // Holds in both directions: an Invoked event marked Reported fails, and so does an
  // OutcomeReported marked Observed.
  if ((evidence == Evidence::Reported) != is_reported(activity)) return invalid();
  return {};
}

// Builds the text by hand to fix the key order. Strings held by the event go through append_string
// for escaping; the table words are plain ASCII and go in directly. A change here must be matched
// in to_json_value and event_from_json.
std::string to_json_text(const Event& event) {
  std::string out;
  out.reserve(512);
  out += "{\"schema_version\":";
  out += std::to_string(event.schema_version);
  out += ",\"event_id\":";
  append_string(out, event.event_id);
  out += ",\"project_id\":";
  append_string(out, event.project_id);
  out += ",\"session_id\":";
  append_string(out, event.session_id);
  out += ",\"invocation_id\":";
  append_optional(out, event.invocation_id);
  out += ",\"skill\":";
  append_optional(out, event.skill);
  out += ",\"source_version\":";
  append_string(out, event.source_version);
  out += ",\"received_ms\":";
  out += std::to_string(event.received_ms);
  out += ",\"evidence\":";
  out += event.evidence == Evidence::Reported ? "\"reported\"" : "\"observed\"";
  out += ",\"activity\":{\"type\":\"";
  out += ACTIVITY_TYPES[event.activity.index()];
  out += '"';
  if (const auto* stage = std::get_if<StageReported>(&event.activity)) {
    out += ",\"stage\":\"";
    out += STAGES[static_cast<std::size_t>(stage->stage)];
    out += '"';
  } else if (const auto* outcome = std::get_if<OutcomeReported>(&event.activity)) {
    out += ",\"outcome\":\"";
    out += OUTCOMES[static_cast<std::size_t>(outcome->outcome)];
    out += "\",\"checks_passed\":";
    out += std::to_string(outcome->checks_passed);
    out += ",\"checks_failed\":";
    out += std::to_string(outcome->checks_failed);
  }
  out += "}}";
  return out;
}

json to_json_value(const Event& event) {
  json activity = json::object();
  activity["type"] = std::string(ACTIVITY_TYPES[event.activity.index()]);
  if (const auto* stage = std::get_if<StageReported>(&event.activity)) {
    activity["stage"] = std::string(STAGES[static_cast<std::size_t>(stage->stage)]);
  } else if (const auto* outcome = std::get_if<OutcomeReported>(&event.activity)) {
    activity["outcome"] = std::string(OUTCOMES[static_cast<std::size_t>(outcome->outcome)]);
    activity["checks_passed"] = outcome->checks_passed;
    activity["checks_failed"] = outcome->checks_failed;
  }
  json value = json::object();
  value["schema_version"] = event.schema_version;
  value["event_id"] = event.event_id;
  value["project_id"] = event.project_id;
  value["session_id"] = event.session_id;
  value["invocation_id"] = event.invocation_id ? json(*event.invocation_id) : json(nullptr);
  value["skill"] = event.skill ? json(*event.skill) : json(nullptr);
  value["source_version"] = event.source_version;
  value["received_ms"] = event.received_ms;
  value["evidence"] = event.evidence == Evidence::Reported ? "reported" : "observed";
  value["activity"] = std::move(activity);
  return value;
}

Result<Event, Error> event_from_json(const json& value) {
  if (!value.is_object()) return json_error();
  // Looks at top-level keys only. Repeated keys cannot be seen in a parsed value, so the caller
  // has to parse with parse_strict to have them refused.
  for (const auto& item : value.items()) {
    if (!index_of(EVENT_KEYS, item.key())) return json_error();
  }
  Event event;

  const json* schema = member(value, "schema_version");
  // Any uint32 is taken at this point: version 2 is read without complaint and becomes a Schema
  // error only in validate.
  const auto schema_version = schema ? integer_in_range<std::uint32_t>(*schema) : std::nullopt;
  if (!schema_version) return json_error();
  event.schema_version = *schema_version;

  const std::string* event_id = string_member(value, "event_id");
  const std::string* project_id = string_member(value, "project_id");
  const std::string* session_id = string_member(value, "session_id");
  const std::string* source_version = string_member(value, "source_version");
  if (!event_id || !project_id || !session_id || !source_version) return json_error();
  event.event_id = *event_id;
  event.project_id = *project_id;
  event.session_id = *session_id;
  event.source_version = *source_version;

  auto invocation_id = optional_text(value, "invocation_id");
  if (!invocation_id) return fail_with(invocation_id.error());
  event.invocation_id = std::move(*invocation_id);
  auto skill = optional_text(value, "skill");
  if (!skill) return fail_with(skill.error());
  event.skill = std::move(*skill);

  const json* received = member(value, "received_ms");
  const auto received_ms = received ? integer_in_range<std::int64_t>(*received) : std::nullopt;
  if (!received_ms) return json_error();
  event.received_ms = *received_ms;

  const std::string* evidence = string_member(value, "evidence");
  if (evidence == nullptr) return json_error();
  if (*evidence == "observed") {
    event.evidence = Evidence::Observed;
  } else if (*evidence == "reported") {
    event.evidence = Evidence::Reported;
  } else {
    return json_error();
  }

  const json* activity_value = member(value, "activity");
  if (activity_value == nullptr) return json_error();
  auto activity = activity_from_json(*activity_value);
  if (!activity) return fail_with(activity.error());
  event.activity = *activity;
  return event;
}

}  // namespace glimmerton
