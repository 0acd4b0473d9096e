/*
 * Covers a telemetry event from its name rules to its stored JSON. Most cases take a valid event
 * from sample_event, change one thing and check how validate() or event_from_json() answers. The
 * two divide the work: reading refuses a wrong shape, type or number range with ErrorKind::Json,
 * while validation judges the content of an event that was read and answers Schema or Invalid. The
 * writing tests compare exact text and then read it back, so writer and reader are held to the
 * same form.
 */
#include <gtest/gtest.h>

#include <functional>

#include "telemetry_core/event.hpp"
#include "telemetry_core/sample_events.hpp"

namespace glimmerton {
namespace {

using testing::hex_id;
using testing::sample_event;

// A name has 1 to 128 characters out of ASCII letters, digits and "-", ".", "_", ":". The rows
// with 128 and 129 characters sit on both sides of the upper limit.
TEST(ValidName, AcceptsOnlyTheAllowedAlphabet) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"level-balancer", true},
      {"plugin:skill.v2_x", true},
      {"aZ09-._:", true},
      {std::string(128, 'a'), true},
      {"a", true},
      {"", false},
      {std::string(129, 'a'), false},
      {"has space", false},
      {"caf\xc3\xa9", false},
      {"slash/name", false},
      {"tab\tname", false},
      {std::string("nul\0name", 8), false},
      {"plus+", false},
  };
  // The NUL row is built with an explicit length of 8; from the bare literal the string would end
  // at "nul", which is a valid name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_name(c.name), c.ok);
  }
}

// Passing is as terminal as failing: an outcome closes the invocation whatever its result, while a
// stage report such as Checking leaves it open.
TEST(IsTerminal, FailuresOutcomesAndSessionEndsOnly) {
  EXPECT_FALSE(is_terminal(Invoked{}));
  EXPECT_FALSE(is_terminal(InstructionsLoaded{}));
  EXPECT_TRUE(is_terminal(InvocationFailed{}));
  EXPECT_FALSE(is_terminal(StageReported{Stage::Checking}));
  EXPECT_TRUE(is_terminal(OutcomeReported{Outcome::Passed, 1, 0}));
  EXPECT_FALSE(is_terminal(SessionStarted{}));
  EXPECT_TRUE(is_terminal(SessionEnded{}));
}

TEST(EventValidate, EveryActivityOfTheSampleIsValid) {
  // One entry per kind of activity. They need different surroundings, since a session event may
  // carry no skill and a stage must be reported, so this also shows that sample_event fits the
  // other fields to the activity it gets.
  const Activity activities[] = {Invoked{},      InstructionsLoaded{},
                                 InvocationFailed{}, StageReported{Stage::Finished},
                                 OutcomeReported{Outcome::Failed, 3, 4},
                                 SessionStarted{}, SessionEnded{}};
  for (const Activity& activity : activities) {
    // An activity has no printable name here, so its index in the variant marks the failing one.
    SCOPED_TRACE(activity.index());
    EXPECT_TRUE(sample_event(1, 0, activity).validate());
  }
}

// Each change starts from a valid event, so a refusal can come only from what the row altered.
// Only the kind of error is compared, not its text.
TEST(EventValidate, ChecksInOrderFirstFailureDecides) {
  using Change = std::function<void(Event&)>;
  const struct {
    const char* what;
    Activity activity;
    Change change;
    // No value means that the changed event must still be valid.
    std::optional<ErrorKind> error;
  } cases[] = {
      {"schema 2 with everything else wrong", Invoked{},
       [](Event& e) {
         // Each of the three later changes would give Invalid by itself. Getting Schema shows that
         // the version is checked before them, so an event of another schema is not judged by the
         // rules of this one.
         e.schema_version = 2;
         e.event_id = "x";
         e.received_ms = -1;
         e.skill = "bad name";
       },
       ErrorKind::Schema},
      {"schema 0", Invoked{}, [](Event& e) { e.schema_version = 0; }, ErrorKind::Schema},
      {"event id 63 digits", Invoked{}, [](Event& e) { e.event_id.pop_back(); }, ErrorKind::Invalid},
      {"event id 65 digits", Invoked{}, [](Event& e) { e.event_id += "a"; }, ErrorKind::Invalid},
      {"event id with a g", Invoked{}, [](Event& e) { e.event_id[10] = 'g'; }, ErrorKind::Invalid},
      {"uppercase ids", Invoked{},
       [](Event& e) {
         // Uppercase hex digits count as valid in all four ids. The project id is 6 letters plus
         // 58 zeros, again 64 digits.
         e.event_id = std::string(64, 'F');
         e.project_id = "ABCDEF" + std::string(58, '0');
         e.session_id = std::string(64, 'D');
         e.invocation_id = std::string(64, 'E');
       },
       std::nullopt},
      {"project id short", Invoked{}, [](Event& e) { e.project_id = hex_id(1).substr(1); },
       ErrorKind::Invalid},
      {"session id non-hex", Invoked{}, [](Event& e) { e.session_id[0] = '-'; },
       ErrorKind::Invalid},
      {"received 0", Invoked{}, [](Event& e) { e.received_ms = 0; }, std::nullopt},
      {"received -1", Invoked{}, [](Event& e) { e.received_ms = -1; }, ErrorKind::Invalid},
      {"source version empty", Invoked{}, [](Event& e) { e.source_version = ""; },
       ErrorKind::Invalid},
      {"source version with space", Invoked{}, [](Event& e) { e.source_version = "1 0"; },
       ErrorKind::Invalid},
      {"invocation id not hex", Invoked{}, [](Event& e) { e.invocation_id = "zz"; },
       ErrorKind::Invalid},
      {"skill 128", Invoked{}, [](Event& e) { e.skill = std::string(128, 's'); }, std::nullopt},
      {"skill 129", Invoked{}, [](Event& e) { e.skill = std::string(129, 's'); },
       ErrorKind::Invalid},
      {"skill empty", Invoked{}, [](Event& e) { e.skill = ""; }, ErrorKind::Invalid},
      {"skill with space", Invoked{}, [](Event& e) { e.skill = "level balancer"; },
       ErrorKind::Invalid},
      {"skill mixed", Invoked{}, [](Event& e) { e.skill = "Team:skill-2.v_1"; }, std::nullopt},
      {"session start with skill", SessionStarted{}, [](Event& e) { e.skill = "x"; },
       ErrorKind::Invalid},
      {"session end with invocation", SessionEnded{},
       [](Event& e) { e.invocation_id = hex_id(5); }, ErrorKind::Invalid},
      {"invoked without invocation id", Invoked{}, [](Event& e) { e.invocation_id.reset(); },
       ErrorKind::Invalid},
      {"failure without skill", InvocationFailed{}, [](Event& e) { e.skill.reset(); },
       ErrorKind::Invalid},
      {"invoked reported", Invoked{}, [](Event& e) { e.evidence = Evidence::Reported; },
       ErrorKind::Invalid},
      {"session start reported", SessionStarted{},
       [](Event& e) { e.evidence = Evidence::Reported; }, ErrorKind::Invalid},
      {"outcome observed", OutcomeReported{Outcome::Passed, 1, 2},
       [](Event& e) { e.evidence = Evidence::Observed; }, ErrorKind::Invalid},
      {"stage observed", StageReported{Stage::Started},
       [](Event& e) { e.evidence = Evidence::Observed; }, ErrorKind::Invalid},
  };
  // The last rows tie the fields to the activity. Session events must have neither skill nor
  // invocation id, and the rows that take one away from an invocation or its failure are refused.
  // Invocations and session starts must be observed, stages and outcomes reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event event = sample_event(7, 1700000000000, c.activity);
    c.change(event);
    const auto result = event.validate();
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

// Compares whole strings, so a changed key order, an added space or a dropped null fails here even
// though a JSON parser would accept it.
TEST(EventJson, WritesTenKeysInDeclaredOrderCompactly) {
  // The numbers are the ones sample_event builds its ids from: its first argument gives the event
  // id, the others are fixed. If the sample changes, these must change too.
  const std::string ids = "\"event_id\":\"" + hex_id(1) + "\",\"project_id\":\"" + hex_id(0xAAAA) +
                          "\",\"session_id\":\"" + hex_id(0xBBBB) + "\",";
  // Used by the activities that belong to an invocation. The session rows spell out both keys as
  // null instead, because the writer keeps all ten keys in every event.
  const std::string invocation = "\"invocation_id\":\"" + hex_id(0xCCCC) +
                                 "\",\"skill\":\"level-balancer\",";
  const std::string tail = "\"source_version\":\"unknown\",\"received_ms\":1700000000123,";
  const struct {
    Activity activity;
    // What follows the comma after session_id, up to the closing brace of the event.
    std::string expected_rest;
  } cases[] = {
      {Invoked{}, invocation + tail + "\"evidence\":\"observed\",\"activity\":{\"type\":\"invoked\"}}"},
      {InstructionsLoaded{},
       invocation + tail + "\"evidence\":\"observed\",\"activity\":{\"type\":\"instructions_loaded\"}}"},
      {InvocationFailed{},
       invocation + tail + "\"evidence\":\"observed\",\"activity\":{\"type\":\"invocation_failed\"}}"},
      {StageReported{Stage::Checking},
       invocation + tail +
           "\"evidence\":\"reported\",\"activity\":{\"type\":\"stage_reported\",\"stage\":\"checking\"}}"},
      {OutcomeReported{Outcome::Unknown, 4294967295u, 0},
       invocation + tail +
           "\"evidence\":\"reported\",\"activity\":{\"type\":\"outcome_reported\",\"outcome\":"
           "\"unknown\",\"checks_passed\":4294967295,\"checks_failed\":0}}"},
      {SessionStarted{}, "\"invocation_id\":null,\"skill\":null," + tail +
                             "\"evidence\":\"observed\",\"activity\":{\"type\":\"session_started\"}}"},
      {SessionEnded{}, "\"invocation_id\":null,\"skill\":null," + tail +
                           "\"evidence\":\"observed\",\"activity\":{\"type\":\"session_ended\"}}"},
  };
  // The outcome row carries 4294967295, the largest unsigned 32-bit number, which must come out as
  // written and not as -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activity.index());
    const Event event = sample_event(1, 1700000000123, c.activity);
    const std::string text = to_json_text(event);
    EXPECT_EQ(text, "{\"schema_version\":1," + ids + c.expected_rest);

    // The value form carries the same content, and both read back to the same event.
    EXPECT_EQ(parse_strict(text), to_json_value(event));
    // Reading back starts from the text, not from the value form, so the written bytes themselves
    // are shown to hold the whole event.
    const auto back = event_from_json(*parse_strict(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, event);
  }
}

// The exact-text test above uses one stage and one outcome; this one takes the remaining names
// through the value form, where a name that writer and reader spell differently would show up.
TEST(EventJson, OtherStagesAndOutcomesRoundTrip) {
  for (Stage stage : {Stage::Started, Stage::Checking, Stage::Finished}) {
    const Event event = sample_event(2, 5, StageReported{stage});
    EXPECT_EQ(event_from_json(to_json_value(event)), event);
  }
  for (Outcome outcome : {Outcome::Passed, Outcome::Failed, Outcome::Unknown}) {
    const Event event = sample_event(2, 5, OutcomeReported{outcome, 1, 2});
    EXPECT_EQ(event_from_json(to_json_value(event)), event);
  }
}

// A reading case: the stored form of a sample event with one change applied to its JSON.
TEST(EventJson, ReadingBackIsStrict) {
  using Change = std::function<void(json&)>;
  // ok tells whether reading succeeds, not whether the event is valid: schema_version 2 and
  // received_ms -5 both read, and are left to validate().
  const struct {
    const char* what;
    Activity activity;
    Change change;
    bool ok;
  } cases[] = {
      {"unchanged", Invoked{}, [](json&) {}, true},
      {"extra key", Invoked{}, [](json& j) { j["extra"] = 1; }, false},
      {"session event without invocation_id and skill", SessionStarted{},
       [](json& j) {
         // For these two keys absent means the same as null, so a session event without them still
         // reads. The rows that remove event_id or schema_version are refused.
         j.erase("invocation_id");
         j.erase("skill");
       },
       true},
      {"invocation_id not a string", Invoked{}, [](json& j) { j["invocation_id"] = 5; }, false},
      {"skill not a string", Invoked{}, [](json& j) { j["skill"] = json::array(); }, false},
      {"event_id missing", Invoked{}, [](json& j) { j.erase("event_id"); }, false},
      {"source_version null", Invoked{}, [](json& j) { j["source_version"] = nullptr; }, false},
      {"schema_version missing", Invoked{}, [](json& j) { j.erase("schema_version"); }, false},
      {"schema_version negative", Invoked{}, [](json& j) { j["schema_version"] = -1; }, false},
      {"schema_version over 32 bits", Invoked{},
       [](json& j) { j["schema_version"] = 4294967296ull; }, false},
      {"schema_version float", Invoked{}, [](json& j) { j["schema_version"] = 1.0; }, false},
      {"schema_version 2 reads (validation refuses it)", Invoked{},
       [](json& j) { j["schema_version"] = 2; }, true},
      {"received_ms negative reads (validation refuses it)", Invoked{},
       [](json& j) { j["received_ms"] = -5; }, true},
      {"received_ms over 63 bits", Invoked{},
       [](json& j) { j["received_ms"] = 9223372036854775808ull; }, false},
      {"received_ms string", Invoked{}, [](json& j) { j["received_ms"] = "5"; }, false},
      {"evidence unknown", Invoked{}, [](json& j) { j["evidence"] = "seen"; }, false},
      // Variants without keys of their own have nothing to be strict about.
      {"extra key in a variant without own keys", SessionStarted{},
       [](json& j) { j["activity"]["note"] = 1; }, true},
      {"activity not an object", Invoked{}, [](json& j) { j["activity"] = "invoked"; }, false},
      {"activity type unknown", Invoked{}, [](json& j) { j["activity"]["type"] = "Invoked"; },
       false},
      {"activity type missing", Invoked{}, [](json& j) { j["activity"] = json::object(); }, false},
      {"stage extra key", StageReported{Stage::Started},
       [](json& j) { j["activity"]["checks_passed"] = 1; }, false},
      {"stage missing", StageReported{Stage::Started},
       [](json& j) { j["activity"].erase("stage"); }, false},
      {"stage unknown", StageReported{Stage::Started},
       [](json& j) { j["activity"]["stage"] = "done"; }, false},
      {"outcome extra key", OutcomeReported{Outcome::Passed, 1, 1},
       [](json& j) { j["activity"]["note"] = "x"; }, false},
      {"outcome unknown", OutcomeReported{Outcome::Passed, 1, 1},
       [](json& j) { j["activity"]["outcome"] = "maybe"; }, false},
      {"checks_failed missing", OutcomeReported{Outcome::Passed, 1, 1},
       [](json& j) { j["activity"].erase("checks_failed"); }, false},
      {"checks_passed -1", OutcomeReported{Outcome::Passed, 1, 1},
       [](json& j) { j["activity"]["checks_passed"] = -1; }, false},
      {"checks_passed 2^32", OutcomeReported{Outcome::Passed, 1, 1},
       [](json& j) { j["activity"]["checks_passed"] = 4294967296ull; }, false},
      {"checks_failed 2^32-1", OutcomeReported{Outcome::Passed, 1, 1},
       [](json& j) { j["activity"]["checks_failed"] = 4294967295ull; }, true},
      {"checks_passed float", OutcomeReported{Outcome::Passed, 1, 1},
       [](json& j) { j["activity"]["checks_passed"] = 1.5; }, false},
      {"not an object", Invoked{}, [](json& j) { j = json::array(); }, false},
  };
  // The number rows sit at the edges of the types. 4294967296 is 2^32, one past an unsigned 32-bit
  // field, and 4294967295 still fits; 9223372036854775808 is 2^63, one past a signed 64-bit one. A
  // float is refused even when it is whole, as 1.0 is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The change works on the JSON value and not on the Event, because most of these shapes, such
    // as a missing key or a string for a number, cannot be held by an Event at all.
    json value = to_json_value(sample_event(3, 10, c.activity));
    c.change(value);
    const auto event = event_from_json(value);
    EXPECT_EQ(event.has_value(), c.ok);
    // error() may be read only when there is no value. If a row that should fail reads well, the
    // line above has reported it and this check is skipped.
    if (!c.ok && !event) {
      EXPECT_EQ(event.error().kind, ErrorKind::Json);
    }
  }
}

// Reading does not look at the activity to decide whether the id is needed, so an invoked event
// without it gets through and keeps its skill.
TEST(EventJson, MissingInvocationIdReadsAsNull) {
  json value = to_json_value(sample_event(4, 10, Invoked{}));
  value.erase("invocation_id");
  const auto event = event_from_json(value);
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->invocation_id.has_value());
  // It then fails validation, not reading: an invoked event needs an invocation.
  EXPECT_EQ(event->validate().error().kind, ErrorKind::Invalid);
}

TEST(EventJson, StringsAreEscapedInTheWrittenForm) {
  // Only validated events are stored, but the writer must still emit JSON for any input.
  Event event = sample_event(5, 1, SessionStarted{});
  // These characters would not pass as a source version, so the event is written without
  // validate(). The quote, the backslash and the newline each need an escape in JSON; parsing the
  // text must give back the same string, neither cut short nor escaped twice.
  event.source_version = "quote\"back\\slash\n";
  const auto value = parse_strict(to_json_text(event));
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["source_version"], "quote\"back\\slash\n");
}

}  // namespace
}  // namespace glimmerton
