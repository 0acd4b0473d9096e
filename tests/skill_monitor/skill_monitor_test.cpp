// Pure parts of hook mode: the command-line table, the projects.json format, the
// approval rule and the clock's clamping.
#include <gtest/gtest.h>

#include <limits>

#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/crypto.hpp"

namespace glimmerton {
namespace {

// The switch must match exactly and stand second: a different case, a trailing space or a later
// position means no hook call at all. Once it matches, a wrong item count or text that is not
// UTF-8 gives Invalid instead. Empty strings pass at this stage.
TEST(HookArguments, OnlyTheSecondItemDecidesAndOnlyFourItemsRun) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    HookCall call;
  } cases[] = {
      {"nothing", {}, HookCall::NotHook},
      {"program only", {"glimmerton-tovan"}, HookCall::NotHook},
      {"other option", {"p", "--help", "/m", "id"}, HookCall::NotHook},
      {"switch third", {"p", "x", "--skill-hook", "/m"}, HookCall::NotHook},
      {"other case", {"p", "--SKILL-HOOK", "/m", "id"}, HookCall::NotHook},
      {"trailing space", {"p", "--skill-hook ", "/m", "id"}, HookCall::NotHook},
      {"hook", {"p", "--skill-hook", "/m", "id"}, HookCall::Observe},
      {"report", {"p", "--skill-report", "/m", "id"}, HookCall::Report},
      {"empty directory and ID still run", {"p", "--skill-hook", "", ""}, HookCall::Observe},
      {"two items", {"p", "--skill-hook"}, HookCall::Invalid},
      {"three items", {"p", "--skill-report", "/m"}, HookCall::Invalid},
      {"five items", {"p", "--skill-hook", "/m", "id", "x"}, HookCall::Invalid},
      {"directory not UTF-8", {"p", "--skill-hook", "/m\xff", "id"}, HookCall::Invalid},
      {"ID not UTF-8", {"p", "--skill-hook", "/m", "\xc0\xaf"}, HookCall::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HookArguments parsed = hook_arguments(c.args);
    EXPECT_EQ(parsed.call, c.call);
    // The directory and ID are compared for calls that run. Other rows may hold fewer than four
    // items, and indexing them would go out of range.
    if (c.call == HookCall::Observe || c.call == HookCall::Report) {
      EXPECT_EQ(parsed.monitoring_directory, c.args[2]);
      EXPECT_EQ(parsed.project_id, c.args[3]);
    }
  }
}

TEST(HookArguments, InvalidCallEndsWithoutTouchingInput) {
  // An fd that does not exist: reading it would fail, so only a run that never reads passes.
  const HookOutcome outcome = run_hook({"p", "--skill-hook", "/nonexistent/monitoring"}, -1);
  // The switch alone makes this hook mode, even with one item missing, so the caller can tell a
  // bad hook call from an ordinary start.
  EXPECT_TRUE(outcome.hook_mode);
  EXPECT_EQ(outcome.message, MSG_INVALID_ARGUMENTS);
}

// Left without its closing brace on purpose, so that with_entry() can append more members to the
// same object.
constexpr const char* ENTRY =
    R"({"id":"6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c","name":"Harbor","path":"/srv/harbor",)"
    R"("paused":false,"hooksInstalled":true)";

// Closes the project, the array and the document. Text passed as extra has to begin with its own
// comma, as in ,"command":1, or be empty.
std::string with_entry(const std::string& extra) {
  return std::string(R"({"projects":[)") + ENTRY + extra + "}]}";
}

// Unknown keys are tolerated, but they are still parsed strictly: a repeated key or a bad byte
// inside an unknown value spoils the whole document. Optional members may be absent, null or a
// string, and nothing else.
TEST(ParseState, FollowsTheFormatStrictlyButIgnoresUnknownKeys) {
  const struct { const char* name; std::string text; bool ok; } cases[] = {
      {"minimal", with_entry(""), true},
      {"no projects", R"({"projects":[]})", true},
      {"selected project", R"({"selectedProjectId":"x","projects":[]})", true},
      {"selected project null", R"({"selectedProjectId":null,"projects":[]})", true},
      {"optional strings", with_entry(R"(,"command":"run","pluginRoot":"/opt/p")"), true},
      {"optional nulls", with_entry(R"(,"command":null,"pluginRoot":null)"), true},
      {"unknown keys", R"({"v":2,"projects":[)" + std::string(ENTRY) + R"(,"tags":["a"]}]})", true},
      {"empty text", "", false},
      {"not an object", "[]", false},
      {"projects missing", R"({"selectedProjectId":null})", false},
      {"projects an object", R"({"projects":{}})", false},
      {"element not an object", R"({"projects":["x"]})", false},
      {"selected project number", R"({"selectedProjectId":1,"projects":[]})", false},
      {"duplicate top-level key", R"({"projects":[],"projects":[]})", false},
      {"duplicate project key", with_entry(R"(,"paused":true)"), false},
      {"duplicate key in an unknown object", with_entry(R"(,"x":{"a":1,"a":2})"), false},
      {"command a number", with_entry(R"(,"command":1)"), false},
      {"pluginRoot a boolean", with_entry(R"(,"pluginRoot":false)"), false},
      {"trailing garbage", with_entry("") + "x", false},
      {"string not UTF-8", with_entry(",\"note\":\"\xff\""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = parse_state(c.text);
    EXPECT_EQ(state.has_value(), c.ok);
    // Every rejected text gives the same message, whichever rule it broke.
    if (!c.ok) {
      EXPECT_EQ(state.error(), MSG_PRIVATE_DATA);
    }
  }

  // Every required key and type of a project.
  const std::string keys[] = {"id", "name", "path", "paused", "hooksInstalled"};
  // Derives two broken documents per required key from the minimal valid one: one in which the key
  // is missing, one in which its value has the wrong type.
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    auto text = with_entry("");
    // The quotes are part of the search, so "id" cannot match inside a longer word.
    const auto at = text.find("\"" + key + "\"");
    ASSERT_NE(at, std::string::npos);
    // Renaming the key removes it; the renamed one is merely unknown.
    std::string missing = text;
    // Replaces the name with both its quotes, hence the 2: "id" becomes "xid".
    missing.replace(at, key.size() + 2, "\"x" + key + "\"");
    EXPECT_FALSE(parse_state(missing));
    const bool is_bool = key == "paused" || key == "hooksInstalled";
    std::string wrong = text;
    // Skips the name, its two quotes and the colon. For "id" that is 2 + 3 = 5 characters, which
    // lands on the first character of the value because ENTRY has no space after a colon.
    const auto value_at = at + key.size() + 3;
    // The value ends at the next comma or brace. This works as long as no value in ENTRY contains
    // either one.
    const auto value_end = wrong.find_first_of(",}", value_at);
    // Booleans get the string "true", which must not be converted. Strings get null, which
    // optional members accept but required ones do not.
    wrong.replace(value_at, value_end - value_at, is_bool ? "\"true\"" : "null");
    EXPECT_FALSE(parse_state(wrong)) << wrong;
  }
}

TEST(ParseState, ReadsTheFields) {
  const auto state = parse_state(
      R"({"selectedProjectId":"s","projects":[{"id":"a","name":"A","path":"/a","paused":true,)"
      R"("hooksInstalled":false,"pluginRoot":"/p"},{"id":"b","name":"B","path":"/b",)"
      R"("paused":false,"hooksInstalled":true}]})");
  ASSERT_TRUE(state);
  // No project has the ID "s": parsing hands the selection on without checking it against the
  // list.
  EXPECT_EQ(state->selected_project_id, "s");
  ASSERT_EQ(state->projects.size(), 2u);
  EXPECT_EQ(state->projects[0].id, "a");
  EXPECT_TRUE(state->projects[0].paused);
  EXPECT_FALSE(state->projects[0].hooks_installed);
  EXPECT_EQ(state->projects[0].plugin_root, "/p");
  // An absent optional member is read as no value, while pluginRoot in the same project is set.
  EXPECT_FALSE(state->projects[0].command);
  EXPECT_EQ(state->projects[1].path, "/b");
  EXPECT_TRUE(state->projects[1].hooks_installed);
}

// Two entries share the ID "a", and the first of them is paused. The lookup must return that one
// and not move on to the unpaused duplicate, since that would let a second entry override a pause.
TEST(Project, FirstExactMatchIsApproved) {
  State state;
  state.projects = {{"a", "first", "/one", true, true, {}, {}},
                    {"b", "other", "/two", false, true, {}, {}},
                    {"a", "second", "/three", false, true, {}, {}}};
  const auto found = project(state, "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "first");
  // Near misses in case and spacing fail like an unknown ID, because the comparison is by exact
  // text.
  for (const char* id : {"A", "a ", "", "c"}) {
    SCOPED_TRACE(id);
    const auto missing = project(state, id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), MSG_NOT_APPROVED);
  }
  EXPECT_FALSE(project(State{}, "a"));
}

// Whole seconds and nanoseconds are combined into milliseconds, rounding down: 123456789 ns adds
// 123. Times before 1970 become 0. At the top, MAX / 1000 leaves a remainder of 807, so 807 ms
// reaches MAX exactly, 808 ms is held at MAX, and 806999999 ns counts as 806 ms and gives MAX - 1.
TEST(EpochMillis, ClampsToTheSigned64BitRange) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  const struct { std::int64_t seconds, nanos, millis; } cases[] = {
      {0, 0, 0},
      {0, 999999, 0},
      {1, 1000000, 1001},
      {1700000000, 123456789, 1700000000123},
      {-1, 500000000, 0},  // half a second before 1970
      {std::numeric_limits<std::int64_t>::min(), 0, 0},
      {MAX / 1000, 807000000, MAX},
      {MAX / 1000, 808000000, MAX},
      {MAX / 1000, 806999999, MAX - 1},
      {MAX / 1000 + 1, 0, MAX},
      {MAX, 999999999, MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(epoch_millis(c.seconds, c.nanos), c.millis);
  }
  // Checks the unit as well as the clock: a count in seconds would be about a thousand times too
  // small to pass.
  EXPECT_GT(now(), 1600000000000);
}

// Every derived ID of a hook run rests on this HMAC (RFC 4231 vectors, plus the empty case).
TEST(HmacSha256, MatchesKnownVectors) {
  // The 131-byte keys are longer than the 64-byte SHA-256 block, so HMAC has to hash them first;
  // the shorter keys take the path without that step.
  const struct { std::string key, message, hex; } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    // Views the key's characters as bytes without copying. The length is passed along, so keys are
    // not treated as text that ends at a zero byte.
    const auto key = std::span(reinterpret_cast<const std::uint8_t*>(c.key.data()), c.key.size());
    EXPECT_EQ(to_hex(hmac_sha256(key, c.message)), c.hex);
  }
}

}  // namespace
}  // namespace glimmerton
