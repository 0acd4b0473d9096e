/*
 * Raw JSON text from a hook (observe) or from a skill (report) passes through the same stages:
 * size limit, parsing into a plain struct, project check, pseudonyms, validation of the finished
 * Event. The parsers check shape and types, while the two methods and scope apply the length and
 * name rules. Adapter::create must succeed first, because it fixes the canonical root that scope
 * compares against. IDs form a chain: the project ID feeds the session ID, which feeds the
 * invocation ID, and event IDs build on these. Failures come back as AdapterError values, without
 * an Event.
 */
#include "claude_adapter/adapter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace {

// Counted in bytes, and used by valid_key for session, tool use and invocation IDs as well as
// agent IDs: 1 to 256 bytes pass, while an empty text or 257 bytes are refused.
constexpr std::size_t MAX_AGENT_ID = 256;

std::unexpected<AdapterError> invalid() { return fail_with(AdapterError::InvalidInput); }

bool valid_key(std::string_view text) { return !text.empty() && text.size() <= MAX_AGENT_ID; }

// Component by component, so that "/work/app-old" is not inside "/work/app".
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Both paths must already be canonical, since a ".." would be compared as an ordinary component.
  // With root "/work/app", the root itself and "/work/app/src" are inside, while "/work" runs out
  // of components first and is not.
  auto it = path.begin();
  for (const auto& component : root) {
    if (it == path.end() || *it != component) return false;
    ++it;
  }
  return true;
}

// A key that may be absent or null, else must be a string.
Result<std::optional<std::string>, AdapterError> optional_string(const json& object,
                                                                  std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return invalid();
  return std::optional<std::string>(value->get<std::string>());
}

// Holds the identifiers as the agent sent them. They stay within observe, which puts only
// pseudonyms of the session, agent and tool use IDs into the Event.
struct Hook {
  std::string hook_event_name;
  std::string session_id;
  std::string cwd;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_use_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> skill;  // tool_input.skill
};

// Unknown keys are the agent's business and are ignored; the types of the keys read are
// checked, also when the event turns out not to be recorded.
Result<Hook, AdapterError> parse_hook(std::string_view input) {
  const auto value = parse_strict(input);
  if (!value || !value->is_object()) return invalid();
  Hook hook;
  const std::string* name = string_member(*value, "hook_event_name");
  const std::string* session = string_member(*value, "session_id");
  const std::string* cwd = string_member(*value, "cwd");
  // These three are required for any event name, because scope needs the directory and session
  // before observe decides whether the event is recorded.
  if (!name || !session || !cwd) return invalid();
  hook.hook_event_name = *name;
  hook.session_id = *session;
  hook.cwd = *cwd;

  struct Optional {
    const char* key;
    std::optional<std::string> Hook::*field;
  };
  // Each key is paired with the Hook field it fills, so another optional string needs only a field
  // and a row here. An absent or null key leaves its field empty, and a value of another type
  // refuses the whole hook.
  static constexpr Optional OPTIONAL_KEYS[] = {
      {"tool_name", &Hook::tool_name},
      {"tool_use_id", &Hook::tool_use_id},
      {"agent_id", &Hook::agent_id},
  };
  for (const auto& [key, field] : OPTIONAL_KEYS) {
    auto text = optional_string(*value, key);
    if (!text) return fail_with(text.error());
    hook.*field = std::move(*text);
  }

  const json* tool_input = member(*value, "tool_input");
  // A null tool_input counts as absent, so tools without input still parse. A missing skill is
  // refused only later, in observe, and only for events that need one.
  if (tool_input != nullptr && !tool_input->is_null()) {
    if (!tool_input->is_object()) return invalid();
    auto skill = optional_string(*tool_input, "skill");
    if (!skill) return fail_with(skill.error());
    hook.skill = std::move(*skill);
  }
  return hook;
}

// Gives nothing for an absent key, a negative number, a fraction, a non-number or anything above
// 4294967295, so the narrowing casts never lose digits. The second branch takes non-negative
// values held as signed integers.
std::optional<std::uint32_t> count(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
      value->get<std::int64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// The "result" of a report: internally tagged, no keys beyond its variant's own.
Result<Activity, AdapterError> parse_result(const json& value) {
  if (!value.is_object()) return invalid();
  const std::string* type = string_member(value, "type");
  if (type == nullptr) return invalid();
  if (*type == "stage") {
    // The allowed keys depend on the variant: a "stage" result that also carries "checks_passed"
    // is refused, not accepted with the count ignored.
    if (!only_keys(value, {"type", "stage"})) return invalid();
    const std::string* stage = string_member(value, "stage");
    if (stage == nullptr) return invalid();
    if (*stage == "started") return Activity(StageReported{Stage::Started});
    if (*stage == "checking") return Activity(StageReported{Stage::Checking});
    if (*stage == "finished") return Activity(StageReported{Stage::Finished});
    return invalid();
  }
  if (*type == "outcome") {
    if (!only_keys(value, {"type", "outcome", "checks_passed", "checks_failed"})) return invalid();
    const std::string* outcome = string_member(value, "outcome");
    const auto passed = count(value, "checks_passed");
    const auto failed = count(value, "checks_failed");
    // Both counts are required whatever the outcome, "unknown" included. A zero count is a present
    // value and passes, since the test is on the optional and not on the number.
    if (outcome == nullptr || !passed || !failed) return invalid();
    Outcome kind;
    if (*outcome == "passed") {
      kind = Outcome::Passed;
    } else if (*outcome == "failed") {
      kind = Outcome::Failed;
    } else if (*outcome == "unknown") {
      kind = Outcome::Unknown;
    } else {
      return invalid();
    }
    return Activity(OutcomeReported{kind, *passed, *failed});
  }
  return invalid();
}

struct Report {
  std::string session_id;
  std::string cwd;
  std::string invocation_id;
  std::string report_id;
  std::optional<std::string> agent_id;
  std::string skill;
  Activity activity;
};

Result<Report, AdapterError> parse_report(std::string_view input) {
  const auto value = parse_strict(input);
  if (!value || !value->is_object()) return invalid();
  // Stricter than parse_hook: a misspelt "agent_id" must not slip through as an unknown key,
  // because the report would then get the invocation ID of a call without an agent.
  if (!only_keys(*value, {"session_id", "cwd", "invocation_id", "report_id", "agent_id", "skill",
                          "result"})) {
    return invalid();
  }
  const std::string* session = string_member(*value, "session_id");
  const std::string* cwd = string_member(*value, "cwd");
  const std::string* invocation = string_member(*value, "invocation_id");
  const std::string* report_id = string_member(*value, "report_id");
  const std::string* skill = string_member(*value, "skill");
  const json* result = member(*value, "result");
  if (!session || !cwd || !invocation || !report_id || !skill || !result) return invalid();
  auto agent = optional_string(*value, "agent_id");
  if (!agent) return fail_with(agent.error());
  auto activity = parse_result(*result);
  if (!activity) return fail_with(activity.error());
  // The strings are copied here because the pointers refer into the parsed value, which is
  // destroyed on return.
  return Report{*session, *cwd, *invocation, *report_id, std::move(*agent), *skill, *activity};
}

}  // namespace

Result<std::string, AdapterError> bounded_input(int fd) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= MAX_HOOK_INPUT) {
    // Asks for one byte beyond the limit so that input of exactly the limit can be told from
    // longer input. After 262144 bytes, want is 1: end of stream then means the input fits, while
    // one more byte ends the loop and gives TooLarge.
    const std::size_t want = std::min(sizeof buffer, MAX_HOOK_INPUT + 1 - bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the loop retries with the bytes gathered
      // so far kept.
      if (errno == EINTR) continue;
      return fail_with(AdapterError::Io);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > MAX_HOOK_INPUT) return fail_with(AdapterError::TooLarge);
  return bytes;
}

// The canonical absolute form of a path, following every symbolic link. A text with a
// NUL byte names no file (the system would see only its beginning), so it is unresolvable.
Result<std::filesystem::path, AdapterError> canonical_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail_with(AdapterError::Io);
  const std::string text(path);
  // With a null second argument, realpath allocates the result with malloc, so it must be released
  // with free. It fails when a component does not exist, so a working directory that has been
  // deleted gives Io.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) return fail_with(AdapterError::Io);
  return std::filesystem::path(resolved.get());
}

Result<Adapter, AdapterError> Adapter::create(const std::filesystem::path& project_folder,
                                              const Identity& identity,
                                              std::string source_version) {
  auto root = canonical_path(project_folder.native());
  if (!root) return fail_with(root.error());
  struct stat st {};
  if (::stat(root->c_str(), &st) != 0) return fail_with(AdapterError::Io);
  // The version is checked once here, and observe and report then copy it into their events. A
  // root that is a regular file would resolve as well, hence the directory test.
  if (!S_ISDIR(st.st_mode) || !valid_name(source_version)) return invalid();
  return Adapter(std::move(*root), identity, std::move(source_version));
}

Result<ScopedIds, AdapterError> Adapter::scope(std::string_view cwd,
                                               std::string_view session_id) const {
  if (!valid_key(session_id)) return invalid();
  auto resolved = canonical_path(cwd);
  if (!resolved) return fail_with(resolved.error());
  // The comparison uses the resolved directory, so a symbolic link inside the project that leads
  // elsewhere is refused with OutsideProject.
  if (!inside(*resolved, root_)) return fail_with(AdapterError::OutsideProject);
  ScopedIds ids;
  // Built from the root and not from cwd, so sessions started in different subfolders share one
  // project ID. The session ID includes it, which keeps equal session texts in two projects apart.
  ids.project_id = identity_.id("project", {utf8_lossy(root_.native())});
  ids.session_id = identity_.id("session", {ids.project_id, session_id});
  return ids;
}

Result<std::optional<Event>, AdapterError> Adapter::observe(std::string_view input,
                                                            std::int64_t received_ms) const {
  if (input.size() > MAX_HOOK_INPUT) return fail_with(AdapterError::TooLarge);
  auto hook = parse_hook(input);
  if (!hook) return fail_with(hook.error());
  // Runs before the event name is looked at, so a hook from outside the project gives
  // OutsideProject even if its event would not be recorded.
  auto ids = scope(hook->cwd, hook->session_id);
  if (!ids) return fail_with(ids.error());

  // An absent tool name compares unequal to "Skill", so such a tool event falls through to the
  // empty result.
  const bool skill_tool = hook->tool_name == "Skill";
  Activity activity;
  const std::string& name = hook->hook_event_name;
  if (name == "SessionStart") {
    activity = SessionStarted{};
  } else if (name == "SessionEnd") {
    activity = SessionEnded{};
  } else if (name == "PreToolUse" && skill_tool) {
    activity = Invoked{};
  } else if (name == "PostToolUse" && skill_tool) {
    activity = InstructionsLoaded{};
  } else if (name == "PostToolUseFailure" && skill_tool) {
    activity = InvocationFailed{};
  } else {
    return std::optional<Event>{};
  }

  Event event;
  event.project_id = ids->project_id;
  event.session_id = ids->session_id;
  // Relies on the order of the alternatives in Activity: those before FIRST_SESSION_ACTIVITY
  // belong to a skill invocation and need a skill and a tool use ID. Moving an alternative across
  // that boundary would change which checks apply. Session events skip this block, so a skill or
  // agent ID in their input is not carried over.
  if (activity.index() < FIRST_SESSION_ACTIVITY) {
    if (!hook->skill || !valid_name(*hook->skill)) return invalid();
    if (!hook->tool_use_id || !valid_key(*hook->tool_use_id)) return invalid();
    if (hook->agent_id && !valid_key(*hook->agent_id)) return invalid();
    // Must stay in step with the same expression in report: a report whose invocation_id equals
    // the hook's tool_use_id, with the same session and agent, then lands on the same invocation.
    // The separate labels keep calls with and without an agent apart.
    event.invocation_id =
        hook->agent_id
            ? identity_.id("agent-invocation", {ids->session_id, *hook->agent_id, *hook->tool_use_id})
            : identity_.id("invocation", {ids->session_id, *hook->tool_use_id});
    event.skill = hook->skill;
  }
  // The receive time is left out, so the same hook delivered twice gets the same event ID. The
  // event name separates PreToolUse from PostToolUse of one invocation. Session events have no
  // invocation, and an empty text takes its place.
  event.event_id = identity_.id(
      "hook-event", {ids->session_id, event.invocation_id.value_or(std::string()), name});
  event.source_version = source_version_;
  event.received_ms = received_ms;
  event.evidence = Evidence::Observed;
  event.activity = activity;
  if (!event.validate()) return invalid();
  return std::optional<Event>(std::move(event));
}

Result<Event, AdapterError> Adapter::report(std::string_view input,
                                            std::int64_t received_ms) const {
  if (input.size() > MAX_HOOK_INPUT) return fail_with(AdapterError::TooLarge);
  auto report = parse_report(input);
  if (!report) return fail_with(report.error());
  if (!valid_name(report->skill) || !valid_name(report->report_id) ||
      !valid_key(report->invocation_id)) {
    return invalid();
  }
  auto ids = scope(report->cwd, report->session_id);
  if (!ids) return fail_with(ids.error());
  // An empty agent ID is refused, not treated as absent; only a missing or null key means that
  // there is no agent.
  if (report->agent_id && !valid_key(*report->agent_id)) return invalid();

  Event event;
  event.project_id = ids->project_id;
  event.session_id = ids->session_id;
  event.invocation_id =
      report->agent_id
          ? identity_.id("agent-invocation",
                         {ids->session_id, *report->agent_id, report->invocation_id})
          : identity_.id("invocation", {ids->session_id, report->invocation_id});
  event.skill = report->skill;
  // Only the invocation and report_id count, not the result: sending "started" and then "finished"
  // under one report_id gives both the same event ID, so each distinct report of an invocation
  // needs its own.
  event.event_id = identity_.id("producer-event", {*event.invocation_id, report->report_id});
  event.source_version = source_version_;
  event.received_ms = received_ms;
  // Marks the activity as the skill's own statement, whereas observe marks what a hook showed as
  // Observed.
  event.evidence = Evidence::Reported;
  event.activity = report->activity;
  if (!event.validate()) return invalid();
  return event;
}

}  // namespace glimmerton
