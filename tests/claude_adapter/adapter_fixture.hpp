// A real project folder for the adapter tests, with a subdirectory, a sibling whose name
// extends the project's, a folder outside it and symbolic links in and out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "claude_adapter/adapter.hpp"
#include "support/strict_json.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton::testing {

// Byte i is 7i + 1 modulo 256, so the bytes run 1, 8, 15 and so on. A fixed key makes derived IDs
// repeatable.
inline Identity::Key counting_key() {
  Identity::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// The IDs the adapter is expected to derive, computed from the documented labels.
struct ExpectedIds {
  Identity identity;
  std::string project;
  std::string session;

  // Members are initialised in the order they are declared, so project must stay declared before
  // session, whose ID is derived from it.
  ExpectedIds(const Identity& id, const std::filesystem::path& root, const std::string& agent_session)
      : identity(id),
        project(identity.id("project", {root.native()})),
        session(identity.id("session", {project, agent_session})) {}

  std::string invocation(const std::string& key) const { return identity.id("invocation", {session, key}); }
  std::string agent_invocation(const std::string& agent, const std::string& key) const {
    return identity.id("agent-invocation", {session, agent, key});
  }
  // Session hooks belong to no invocation; the tests pass an empty invocation_id for them.
  std::string hook_event(const std::string& invocation_id, const std::string& name) const {
    return identity.id("hook-event", {session, invocation_id, name});
  }
  std::string producer_event(const std::string& invocation_id, const std::string& report_id) const {
    return identity.id("producer-event", {invocation_id, report_id});
  }

  // The event the adapter should build in this project and session (source "unknown").
  Event event(std::string event_id, std::optional<std::string> invocation_id, std::optional<std::string> skill,
              std::int64_t received_ms, Evidence evidence, Activity activity) const {
    // Fields not assigned here keep their defaults, and comparing whole events checks those too.
    Event want;
    want.event_id = std::move(event_id);
    want.project_id = project;
    want.session_id = session;
    want.invocation_id = std::move(invocation_id);
    want.skill = std::move(skill);
    want.source_version = "unknown";
    want.received_ms = received_ms;
    want.evidence = evidence;
    want.activity = activity;
    return want;
  }
};

class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest() {
    namespace fs = std::filesystem;
    // The root is made canonical because IDs are derived from its text, and a temporary folder may
    // itself lie behind a symbolic link.
    root_ = fs::canonical(dir_.path()) / "game-project";
    fs::create_directories(root_ / "src" / "deep");
    // Its path starts with the project's full path, so a plain text prefix test would wrongly take
    // it as inside.
    fs::create_directory(fs::path(root_.string() + "-old"));
    fs::create_directory(dir_ / "elsewhere");
    fs::create_directory_symlink(root_ / "src", dir_ / "into-project");
    fs::create_directory_symlink(dir_ / "elsewhere", root_ / "escape");
  }

  Adapter adapter() const {
    // ASSERT_TRUE cannot be used in a function that returns a value, hence EXPECT_TRUE.
    auto made = Adapter::create(root_, identity_, "unknown");
    EXPECT_TRUE(made) << "Adapter::create failed";
    return std::move(*made);
  }
  ExpectedIds expected(const std::string& agent_session) const {
    return ExpectedIds(identity_, root_, agent_session);
  }
  std::string cwd(const std::string& below = "") const {
    // The empty case is separate because appending an empty path would add a trailing separator.
    return below.empty() ? root_.string() : (root_ / below).string();
  }

  TempDir dir_;
  std::filesystem::path root_;
  Identity identity_{counting_key()};
};

}  // namespace glimmerton::testing
