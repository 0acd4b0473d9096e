/*
 * Feeds hook inputs, built as JSON and changed one detail at a time, to Adapter::observe and
 * checks the outcome. There are three outcomes: an event, success without an event for hooks that
 * are not recorded, and an error. Expected IDs are derived separately by the fixture from the same
 * key and root, so a change in how the adapter derives them shows up here. The builders start from
 * a common set of keys, and the tests then add, replace or erase single ones. The last tests pass
 * raw text, to reach input that a JSON value cannot express.
 */
#include <gtest/gtest.h>

#include <functional>

#include "claude_adapter/adapter_fixture.hpp"

namespace glimmerton {
namespace {

namespace fs = std::filesystem;
using testing::AdapterTest;

// Passed in as the receiving time, so the expected event can be compared whole without reading a
// clock.
constexpr std::int64_t NOW = 1760000000123;
const std::string SESSION = "5c1f0e2a-7d43-4b8e-9a61-2f3c8d9e0b14";
// Shared by the skill hooks built here, which is what ties the moments of one call to the same
// invocation.
const std::string TOOL_USE = "toolu_01VbX7kq2mHcZ9yT4nR8sLpD";

// What the agent really sends: many keys beside the few that are read.
json common(const std::string& event, const std::string& cwd) {
  // Of these keys session_id, cwd and hook_event_name are required: erasing one of them makes the
  // input invalid.
  return json{
      {"session_id", SESSION},
      {"transcript_path", "/home/dev/.claude/projects/-work-game-project/" + SESSION + ".jsonl"},
      {"cwd", cwd},
      {"permission_mode", "default"},
      {"hook_event_name", event},
  };
}

json session_start(const std::string& cwd) {
  json j = common("SessionStart", cwd);
  j["source"] = "startup";
  j["model"] = "claude-sonnet-4-5-20250929";
  return j;
}

json session_end(const std::string& cwd) {
  json j = common("SessionEnd", cwd);
  j["reason"] = "prompt_input_exit";
  return j;
}

json skill_tool(const std::string& event, const std::string& cwd, const std::string& skill = "level-balancer") {
  json j = common(event, cwd);
  j["tool_name"] = "Skill";
  j["tool_input"] = {{"skill", skill}, {"args", "--difficulty hard --seed 42"}};
  j["tool_use_id"] = TOOL_USE;
  // The added keys depend on the event, and PreToolUse gets none of them. They do not appear in
  // the expected events.
  if (event == "PostToolUse") {
    j["tool_response"] = {{"success", true}, {"commandName", skill}, {"allowedTools", json::array()}};
  } else if (event == "PostToolUseFailure") {
    j["error"] = "Skill level-balancer failed: script exited with status 2";
    j["is_interrupt"] = false;
    j["duration_ms"] = 1843;
  }
  return j;
}

// Takes its argument by value, so the caller's input stays a call from the main agent.
json in_subagent(json j) {
  j["agent_id"] = "a7c19e04";
  j["agent_type"] = "general-purpose";
  return j;
}

Result<std::optional<Event>, AdapterError> observe(const Adapter& adapter, const json& input) {
  // dump() throws on strings that are not valid UTF-8, so tests of broken bytes call
  // Adapter::observe with their own text.
  return adapter.observe(input.dump(), NOW);
}

TEST_F(AdapterTest, RecordsSessionStartAndEnd) {
  const Adapter a = adapter();
  const auto ids = expected(SESSION);
  // The end comes from a subfolder, yet the same project ID is expected: it derives from the root
  // and not from the working directory.
  const struct {
    json input;
    const char* name;
    Activity activity;
  } cases[] = {
      {session_start(cwd()), "SessionStart", SessionStarted{}},
      {session_end(cwd("src/deep")), "SessionEnd", SessionEnded{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = observe(a, c.input);
    ASSERT_TRUE(event);
    // The outer check is for an error, the inner one for an event that was not recorded; both must
    // pass before the event is read.
    ASSERT_TRUE(event->has_value());
    // A session event carries no invocation and no skill, and its ID is derived with an empty
    // invocation ID.
    EXPECT_EQ(**event, ids.event(ids.hook_event("", c.name), std::nullopt, std::nullopt, NOW,
                                 Evidence::Observed, c.activity));
  }
}

TEST_F(AdapterTest, RecordsTheThreeMomentsOfASkillCall) {
  const Adapter a = adapter();
  const auto ids = expected(SESSION);
  // Derived once for the three hooks, since the hook's name goes into the event ID but not into
  // the invocation ID.
  const std::string invocation = ids.invocation(TOOL_USE);
  const struct {
    const char* name;
    Activity activity;
  } cases[] = {
      {"PreToolUse", Invoked{}},
      {"PostToolUse", InstructionsLoaded{}},
      {"PostToolUseFailure", InvocationFailed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = observe(a, skill_tool(c.name, cwd("src")));
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->has_value());
    EXPECT_EQ(**event, ids.event(ids.hook_event(invocation, c.name), invocation, "level-balancer", NOW,
                                 Evidence::Observed, c.activity));
  }
}

// The agent's ID goes into the invocation ID, so the same tool_use_id in the main agent and in a
// sub-agent gives two invocations. The event ID differs as well, because it is derived from the
// invocation ID.
TEST_F(AdapterTest, SubAgentCallsDeriveTheirOwnInvocation) {
  const Adapter a = adapter();
  const auto ids = expected(SESSION);
  const auto event = observe(a, in_subagent(skill_tool("PreToolUse", cwd())));
  ASSERT_TRUE(event && event->has_value());
  EXPECT_EQ((*event)->invocation_id, ids.agent_invocation("a7c19e04", TOOL_USE));
  EXPECT_NE((*event)->invocation_id, ids.invocation(TOOL_USE));
  EXPECT_EQ((*event)->event_id, ids.hook_event(ids.agent_invocation("a7c19e04", TOOL_USE), "PreToolUse"));

  // A null agent_id counts as absent and gives the main agent's invocation, whereas an empty
  // string is an error.
  json null_agent = skill_tool("PreToolUse", cwd());
  null_agent["agent_id"] = nullptr;
  const auto without = observe(a, null_agent);
  ASSERT_TRUE(without && without->has_value());
  EXPECT_EQ((*without)->invocation_id, ids.invocation(TOOL_USE));
}

TEST_F(AdapterTest, StableInputsGiveStableEventIds) {
  const Adapter a = adapter();
  // Returns the whole event, not just its ID. On failure it records the error and gives an empty
  // event, because a fatal assertion cannot be used in a lambda that returns a value.
  const auto id_of = [&](const json& input) {
    const auto event = observe(a, input);
    EXPECT_TRUE(event && event->has_value());
    return event && event->has_value() ? **event : Event{};
  };
  const Event start1 = id_of(session_start(cwd()));
  // Source and working directory both differ from the first start, but neither goes into the event
  // ID. A resumed session therefore repeats the ID of its first start.
  json resumed = session_start(cwd("src"));
  resumed["source"] = "resume";
  const Event start2 = id_of(resumed);
  const Event end = id_of(session_end(cwd()));
  EXPECT_EQ(start1.event_id, start2.event_id);
  EXPECT_NE(start1.event_id, end.event_id);
  EXPECT_EQ(start1.session_id, end.session_id);

  const Event pre = id_of(skill_tool("PreToolUse", cwd()));
  const Event post = id_of(skill_tool("PostToolUse", cwd()));
  // The two hooks agree on the invocation but not on the event, so they can be matched without one
  // replacing the other.
  EXPECT_EQ(pre.invocation_id, post.invocation_id);
  EXPECT_NE(pre.event_id, post.event_id);

  json other_session = session_start(cwd());
  other_session["session_id"] = "another-session";
  EXPECT_NE(id_of(other_session).session_id, start1.session_id);
}

TEST_F(AdapterTest, EventsThatAreNotRecordedGiveNothing) {
  const Adapter a = adapter();
  json prompt = common("UserPromptSubmit", cwd());
  prompt["prompt"] = "Balance the boss fight in level 3";
  json stop = common("Stop", cwd());
  stop["stop_hook_active"] = false;
  json bash = common("PreToolUse", cwd());
  bash["tool_name"] = "Bash";
  bash["tool_input"] = {{"command", "npm test"}, {"description", "Run tests"}};
  bash["tool_use_id"] = "toolu_bash";
  json read = common("PostToolUse", cwd());
  read["tool_name"] = "Read";
  read["tool_input"] = {{"file_path", cwd("src/main.ts")}};
  read["tool_response"] = {{"type", "text"}, {"file", {{"content", "..."}}}};
  read["tool_use_id"] = "toolu_read";
  // Tool and event names are compared with their case, so "skill" is not the recorded tool and
  // "sessionstart" is not a recorded event.
  json lowercase = skill_tool("PreToolUse", cwd());
  lowercase["tool_name"] = "skill";
  // A missing or null tool_name means a tool that is not recorded, not malformed input; a
  // tool_name of the wrong type is an error.
  json no_tool = skill_tool("PreToolUse", cwd());
  no_tool.erase("tool_name");
  json null_tool = skill_tool("PostToolUseFailure", cwd());
  null_tool["tool_name"] = nullptr;
  json lowercase_event = session_start(cwd());
  lowercase_event["hook_event_name"] = "sessionstart";
  json subagent_stop = common("SubagentStop", cwd());
  subagent_stop["agent_id"] = "a7c19e04";
  subagent_stop["agent_transcript_path"] = "/tmp/x.jsonl";
  json notification = common("Notification", cwd());
  notification["message"] = "Claude needs your permission to use Bash";
  // The rules for skill and tool_use_id hold only once the tool is known to be Skill. Applying
  // them earlier would turn this call into an error.
  json bash_without_skill_rules = bash;
  bash_without_skill_rules["tool_input"] = nullptr;  // no skill needed for tools not recorded
  bash_without_skill_rules.erase("tool_use_id");

  for (const json& input : {prompt, stop, bash, read, lowercase, no_tool, null_tool, lowercase_event,
                            subagent_stop, notification, bash_without_skill_rules}) {
    SCOPED_TRACE(input.dump());
    const auto event = observe(a, input);
    // Success with nothing inside is the expected result, which keeps ignored hooks apart from
    // faulty ones.
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->has_value());
  }
}

TEST_F(AdapterTest, WorkingDirectoryMustLieInsideTheProject) {
  const Adapter a = adapter();
  // Paths are judged by where they resolve to, not by their text: "src/deep/../.." is the root and
  // passes, while "escape" lies under the root but leads out of it. A path that cannot be resolved
  // gives Io rather than OutsideProject. The case with a zero byte needs the explicit length 7,
  // since a string built from the literal alone would end at that byte and be empty.
  const struct {
    std::string cwd;
    std::optional<AdapterError> error;
  } cases[] = {
      {cwd(), std::nullopt},
      {cwd() + "/", std::nullopt},
      {cwd("src/deep"), std::nullopt},
      {cwd("src/deep/../.."), std::nullopt},
      {(dir_ / "into-project").string(), std::nullopt},       // symlink resolving inside
      {(dir_ / "into-project" / "deep").string(), std::nullopt},
      {root_.string() + "-old", AdapterError::OutsideProject},  // sibling with a longer name
      {(dir_ / "elsewhere").string(), AdapterError::OutsideProject},
      {cwd("escape"), AdapterError::OutsideProject},  // symlink inside pointing out
      {cwd(".."), AdapterError::OutsideProject},
      {"/", AdapterError::OutsideProject},
      {cwd("missing"), AdapterError::Io},
      {"", AdapterError::Io},
      {cwd() + std::string("\0/../..", 7), AdapterError::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    // Also for events that would not be recorded: the scope is checked first.
    for (const json& input : {session_start(c.cwd), common("UserPromptSubmit", c.cwd)}) {
      const auto event = observe(a, input);
      if (c.error) {
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error(), *c.error);
      } else {
        // Only success is checked, because the prompt hook yields no event even inside the
        // project.
        EXPECT_TRUE(event);
      }
    }
  }
}

TEST_F(AdapterTest, MalformedHooksAreInvalid) {
  using Change = std::function<void(json&)>;
  // Each change starts from a valid Skill call and breaks one thing, so the error can be put down
  // to that change. The lengths 257 and 129 lie one byte over the accepted 256 and 128.
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"no hook_event_name", [](json& j) { j.erase("hook_event_name"); }},
      {"no session_id", [](json& j) { j.erase("session_id"); }},
      {"no cwd", [](json& j) { j.erase("cwd"); }},
      {"hook_event_name null", [](json& j) { j["hook_event_name"] = nullptr; }},
      {"session_id number", [](json& j) { j["session_id"] = 42; }},
      {"session_id empty", [](json& j) { j["session_id"] = ""; }},
      {"session_id 257 bytes", [](json& j) { j["session_id"] = std::string(257, 's'); }},
      {"cwd array", [](json& j) { j["cwd"] = json::array(); }},
      {"tool_name number", [](json& j) { j["tool_name"] = 1; }},
      {"tool_use_id object", [](json& j) { j["tool_use_id"] = json::object(); }},
      {"agent_id boolean", [](json& j) { j["agent_id"] = true; }},
      {"tool_input string", [](json& j) { j["tool_input"] = "level-balancer"; }},
      {"tool_input.skill number", [](json& j) { j["tool_input"]["skill"] = 7; }},
      {"no tool_input", [](json& j) { j.erase("tool_input"); }},
      {"tool_input null", [](json& j) { j["tool_input"] = nullptr; }},
      {"no skill", [](json& j) { j["tool_input"].erase("skill"); }},
      {"skill null", [](json& j) { j["tool_input"]["skill"] = nullptr; }},
      {"skill with a space", [](json& j) { j["tool_input"]["skill"] = "level balancer"; }},
      {"skill empty", [](json& j) { j["tool_input"]["skill"] = ""; }},
      {"skill 129 bytes", [](json& j) { j["tool_input"]["skill"] = std::string(129, 'k'); }},
      {"no tool_use_id", [](json& j) { j.erase("tool_use_id"); }},
      {"tool_use_id null", [](json& j) { j["tool_use_id"] = nullptr; }},
      {"tool_use_id empty", [](json& j) { j["tool_use_id"] = ""; }},
      {"tool_use_id 257 bytes", [](json& j) { j["tool_use_id"] = std::string(257, 't'); }},
      {"agent_id empty", [](json& j) { j["agent_id"] = ""; }},
      {"agent_id 257 bytes", [](json& j) { j["agent_id"] = std::string(257, 'a'); }},
      {"not an object", [](json& j) { j = json::array({j}); }},
  };
  const Adapter a = adapter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one change does not carry over into the next.
    json input = skill_tool("PreToolUse", cwd());
    c.change(input);
    const auto event = observe(a, input);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error(), AdapterError::InvalidInput);
  }
  // Bounds that are accepted.
  const std::pair<const char*, std::size_t> bounds[] = {
      {"session_id", 256}, {"tool_use_id", 256}, {"agent_id", 256},
      {"session_id", 1},   {"tool_use_id", 1},   {"agent_id", 1},
  };
  for (const auto& [key, length] : bounds) {
    // The skill name is at its own upper bound of 128 bytes in each pass, so that bound is tested
    // together with the listed one.
    json input = skill_tool("PreToolUse", cwd(), std::string(128, 'k'));
    input[key] = std::string(length, 'x');
    EXPECT_TRUE(observe(a, input)) << key << " " << length;
  }
}

TEST_F(AdapterTest, TextThatIsNotOneJsonObjectIsInvalid) {
  const Adapter a = adapter();
  const std::string good = session_start(cwd()).dump();
  // Two objects in a row are refused even though each is valid alone. So are a repeated key, where
  // choosing either value would be a guess, and a byte that is not UTF-8 inside a string.
  const std::string cases[] = {
      "",
      "null",
      "{",
      good + good,
      "{\"hook_event_name\":\"SessionStart\",\"hook_event_name\":\"SessionEnd\",\"session_id\":\"s\",\"cwd\":\"" +
          cwd() + "\"}",
      "{\"hook_event_name\":\"SessionStart\",\"session_id\":\"s\xff\",\"cwd\":\"" + cwd() + "\"}",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    // Passes the text as it stands; the helper above would need a JSON value first.
    const auto event = a.observe(input, NOW);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error(), AdapterError::InvalidInput);
  }
}

TEST_F(AdapterTest, ANegativeTimeFailsValidation) {
  // The input itself is valid, so the error can come only from the time of -1.
  const auto event = adapter().observe(session_start(cwd()).dump(), -1);
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), AdapterError::InvalidInput);
}

TEST_F(AdapterTest, InputSizeIsCheckedFirst) {
  const Adapter a = adapter();
  std::string text = session_start(cwd()).dump();
  // JSON allows white space after the value, so padding with spaces reaches the exact limit while
  // the text stays valid.
  const std::string exact = text + std::string(MAX_HOOK_INPUT - text.size(), ' ');
  ASSERT_EQ(exact.size(), MAX_HOOK_INPUT);
  const auto accepted = a.observe(exact, NOW);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->has_value());

  // The one extra space would be harmless to a parser, so size alone causes the refusal.
  const auto too_large = a.observe(exact + " ", NOW);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), AdapterError::TooLarge);
  // Unclosed braces would give InvalidInput if they were parsed. TooLarge shows that the size is
  // checked before any parsing.
  const auto garbage = a.observe(std::string(MAX_HOOK_INPUT + 1, '{'), NOW);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), AdapterError::TooLarge);
}

}  // namespace
}  // namespace glimmerton
