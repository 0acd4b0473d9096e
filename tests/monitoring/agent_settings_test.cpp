// The settings merge as a pure function, and the hook command's quoting.
#include <gtest/gtest.h>

#include "monitoring/agent_settings.hpp"
#include "monitoring/hook_command.hpp"

namespace glimmerton {
namespace {

const std::string ID = "6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c";
const std::string OTHER_ID = "0b6f0a7e-1111-4c3d-8e9f-0123456789ab";

// Only the executable and the id vary. The monitoring directory is fixed, so two commands differ
// in nothing but what a test is about.
std::string command_for(const std::string& exe, const std::string& id = ID) {
  return hook_command_text({exe, "/home/dev/.local/state/io.glimmerton.tovan/monitoring", id}).value();
}

ordered_json parsed(const char* text) { return ordered_json::parse(text); }

// Builds a hook group in the shape the merge writes. Key order counts, because ordered_json keeps
// insertion order and dump() shows it, so "matcher" goes in before "hooks".
ordered_json ours(const std::string& command, bool matcher) {
  ordered_json group = ordered_json::object();
  if (matcher) group["matcher"] = "Skill";
  group["hooks"] = ordered_json::array({ordered_json{{"type", "command"}, {"command", command}}});
  return group;
}

TEST(AgentSettings, MergeKeepsEverythingElse) {
  const std::string cmd = command_for("/opt/glimmerton/glimmerton-tovan");
  const std::string stale = command_for("/old/place/glimmerton-tovan");
  const std::string other_project = command_for("/opt/glimmerton/glimmerton-tovan", OTHER_ID);
  const struct {
    const char* name;
    ordered_json before;
  } cases[] = {
      {"empty file", parsed("{}")},
      {"unknown keys", parsed(R"j({"permissions":{"allow":["Bash(ls)"]},"zeta":1,"alpha":[true]})j")},
      {"other hooks on the same events",
       parsed(R"j({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"echo hi"}]}],
                  "PreToolUse":[{"matcher":"Skill","hooks":[{"type":"command","command":"audit"}]}]}})j")},
      {"other matchers and events",
       parsed(R"j({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"lint"}]}],
                  "Stop":[{"hooks":[{"type":"command","command":"notify"}]}]}})j")},
      {"another project's hooks", ordered_json{{"hooks", {{"SessionStart", ordered_json::array({ours(other_project, false)})}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the file name for error messages; the merge itself works on the
    // document it is given.
    auto merged = with_hooks(c.before, cmd, ID, "settings.local.json");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_TRUE(has_hooks(*merged, cmd));
    // The stale command carries the same id and differs only in the executable's path, so
    // has_hooks has to compare the whole command and not just the id.
    EXPECT_FALSE(has_hooks(*merged, stale));
    // Installing twice changes nothing.
    auto again = with_hooks(*merged, cmd, ID, "settings.local.json");
    ASSERT_TRUE(again);
    // Comparing the dumped text also catches keys that merely changed places.
    EXPECT_EQ(again->dump(), merged->dump());
    // Each of our events holds exactly one group of ours, with the right matcher.
    for (const char* event : {"SessionStart", "SessionEnd", "PreToolUse", "PostToolUse", "PostToolUseFailure"}) {
      int found = 0;
      // On a missing event, operator[] inserts null, and looping over null runs zero times. The
      // count then stays 0 and the check below names the event.
      for (const auto& group : (*merged)["hooks"][event])
        if (group["hooks"][0]["command"] == cmd) {
          ++found;
          // The three events with "Tool" in their name need the matcher; SessionStart and
          // SessionEnd must not have one.
          EXPECT_EQ(group.contains("matcher"), std::string(event).find("Tool") != std::string::npos) << event;
          EXPECT_EQ(group["hooks"][0], (ordered_json{{"type", "command"}, {"command", cmd}}));
        }
      EXPECT_EQ(found, 1) << event;
    }
    // Removing gives back exactly what was there, key order included.
    EXPECT_EQ(without_hooks(*merged, ID).dump(), c.before.dump());
  }
}

TEST(AgentSettings, RepairReplacesOurStaleEntriesOnly) {
  const std::string cmd = command_for("/opt/glimmerton/glimmerton-tovan");
  const std::string stale = command_for("/old/place/glimmerton-tovan");
  ordered_json before = with_hooks(parsed("{}"), stale, ID, "f").value();
  // Puts a foreign hook beside ours in one group, so repair cannot simply drop the whole group.
  before["hooks"]["PreToolUse"][0]["hooks"].push_back(ordered_json{{"type", "command"}, {"command", "audit"}});
  EXPECT_FALSE(has_hooks(before, cmd));
  auto repaired = with_hooks(before, cmd, ID, "f");
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(has_hooks(*repaired, cmd));
  // Searching the whole text covers each event at once, wherever an old command might have been
  // left.
  EXPECT_EQ(repaired->dump().find("/old/place"), std::string::npos);
  // The foreign hook that shared our stale group stays, in that group.
  EXPECT_EQ((*repaired)["hooks"]["PreToolUse"][0],
            (ordered_json{{"matcher", "Skill"}, {"hooks", ordered_json::array({{{"type", "command"}, {"command", "audit"}}})}}));
}

TEST(AgentSettings, RefusesHooksOfAnotherType) {
  // The wrong type sits at three depths: "hooks" itself, the list of one event, and the whole
  // document.
  for (const char* text : {R"j({"hooks":[]})j", R"j({"hooks":{"SessionStart":{}}})j", R"j([])j"}) {
    SCOPED_TRACE(text);
    auto merged = with_hooks(parsed(text), command_for("/x/glimmerton-tovan"), ID, "/p/.claude/settings.local.json");
    ASSERT_FALSE(merged);
    // For a document that is no object only the refusal is checked; the other two must also name
    // the file.
    if (std::string(text) != "[]") {
      EXPECT_NE(merged.error().find("/p/.claude/settings.local.json"), std::string::npos);
    }
  }
}

TEST(HookCommand, QuotesForTheShellAndReadsBack) {
  // A single quote cannot stand inside single quotes, so it closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'. Double quotes, $, backticks and backslashes
  // mean nothing to the shell in there and stay as they are.
  const struct {
    std::string path;
    std::string quoted;
  } cases[] = {
      {"/usr/bin/glimmerton-tovan", "'/usr/bin/glimmerton-tovan'"},
      {"/home/a b/glimmerton-tovan", "'/home/a b/glimmerton-tovan'"},
      {"/home/it's/x", "'/home/it'\\''s/x'"},
      {"/home/\"$HOME\"/`x`/\\", "'/home/\"$HOME\"/`x`/\\'"},
      {"/home/d\xc3\xa9v/\xe6\xb8\xb8\xe6\x88\x8f", "'/home/d\xc3\xa9v/\xe6\xb8\xb8\xe6\x88\x8f'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto quoted = shell_quoted(c.path);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(*quoted, c.quoted);
    // The directory is built from the same awkward path, so reading back has to undo the quoting
    // in two places of one command.
    const HookCommand command{c.path, c.path + "/state", ID};
    auto text = hook_command_text(command);
    ASSERT_TRUE(text);
    EXPECT_EQ(parse_hook_command(*text), command);
  }
  // A line feed, a carriage return, another control character, and bytes that are not valid UTF-8.
  // The accented and Chinese paths above are valid UTF-8 and pass.
  for (const std::string& bad : {std::string("/a\nb"), std::string("/a\rb"), std::string("/a\x01"), std::string("/\xff\xfe")}) {
    auto quoted = shell_quoted(bad);
    ASSERT_FALSE(quoted);
    EXPECT_NE(quoted.error().find("cannot be written safely"), std::string::npos);
  }
  // Near misses: a bare call without the -x check, a check and an exec that name different files,
  // and a proper command with something appended. Accepting any of them would mean treating a
  // foreign hook as ours.
  for (const char* other : {"glimmerton-tovan --skill-hook /d id", "if [ -x '/a' ]; then exec '/b' --skill-hook '/d' 'i'; fi",
                            "if [ -x '/a' ]; then exec '/a' --skill-hook '/d' 'i'; fi; rm -rf /"}) {
    EXPECT_FALSE(parse_hook_command(other)) << other;
  }
}

}  // namespace
}  // namespace glimmerton
