// Skill monitoring's rows of the command table: their arguments are checked before anything
// runs, and the folder chooser's answer comes back as the page reads it.
#include <gtest/gtest.h>

#include "app/monitoring_commands.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton {
namespace {

// Calls the command functions directly with hand-built CommandArgs and an Environment, and checks
// the Result each returns. call pairs a command name with its JSON arguments. The first test runs
// a table of calls that must fail, then looks at the disk to see that they left nothing behind.
// The second replaces the Environment's folder chooser with a callback that gives a fixed answer.
CommandArgs call(const char* name, json object) {
  CommandArgs args;
  args.command = name;
  args.object = std::move(object);
  return args;
}

TEST(MonitoringCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  testing::TempDir tmp;
  Environment env;
  // Only named here, not created, so that its absence after the table shows that no call made it.
  env.monitoring_directory = tmp / "monitoring";
  env.hook_executable = "/usr/bin/glimmerton-tovan";
  const struct {
    const char* name;
    CommandFunction run;
    // The limits 0 and 501 sit just outside the range 1 to 500, and 2.5 is a number but no
    // integer. A null name is allowed, so the row that has one fails for its missing path instead.
    json args;
    std::string message;
  } cases[] = {
      {"monitoring_activity", run_monitoring_activity, json{{"id", "x"}, {"limit", 0}},
       R"(invalid args "limit" for command "monitoring_activity": expected an integer from 1 to 500, or null)"},
      {"monitoring_activity", run_monitoring_activity, json{{"id", "x"}, {"limit", 501}},
       R"(invalid args "limit" for command "monitoring_activity": expected an integer from 1 to 500, or null)"},
      {"monitoring_activity", run_monitoring_activity, json{{"id", "x"}, {"limit", 2.5}},
       R"(invalid args "limit" for command "monitoring_activity": expected an integer from 1 to 500, or null)"},
      {"monitoring_activity", run_monitoring_activity, json{{"limit", 5}},
       R"(invalid args "id" for command "monitoring_activity": missing required key)"},
      {"monitoring_set_paused", run_monitoring_set_paused, json{{"id", "x"}, {"paused", "yes"}},
       R"(invalid args "paused" for command "monitoring_set_paused": invalid type: string, expected a boolean)"},
      {"monitoring_remove_project", run_monitoring_remove_project, json{{"id", "x"}},
       R"(invalid args "deleteActivity" for command "monitoring_remove_project": missing required key)"},
      {"monitoring_add_project", run_monitoring_add_project, json{{"name", nullptr}},
       R"(invalid args "path" for command "monitoring_add_project": missing required key)"},
      {"monitoring_add_project", run_monitoring_add_project, json{{"path", "/tmp"}, {"name", 3}},
       R"(invalid args "name" for command "monitoring_add_project": invalid type: number, expected a string or null)"},
      // Nothing approved yet: no folder is made just to say so.
      {"monitoring_repair", run_monitoring_repair, json{{"id", "x"}}, "This project is no longer monitored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows share a command name, so the arguments are needed to tell which one failed.
    SCOPED_TRACE(c.args.dump());
    auto answer = c.run(call(c.name, c.args), env);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
  }
  // This has to come before the listing below, so that it speaks for the refused calls alone.
  EXPECT_FALSE(std::filesystem::exists(env.monitoring_directory));
  // Listing with no monitoring folder on disk is not an error: it gives the folder's path and an
  // empty array.
  auto listed = run_monitoring_projects(call("monitoring_projects", json::object()), env);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (json{{"directory", env.monitoring_directory.native()}, {"projects", json::array()}}));
}

TEST(MonitoringCommands, TheChooserAnswersAPathOrNull) {
  Environment env;
  // Without a chooser the command fails. It does not answer null, which stands for a chooser that
  // ran and returned no path.
  auto none = run_choose_project_folder(call("choose_project_folder", json::object()), env);
  ASSERT_FALSE(none);
  for (const std::optional<std::string>& chosen : {std::optional<std::string>(), std::optional<std::string>("/home/dev/games")}) {
    // The Result tells whether the chooser worked, and the optional inside it whether a path came
    // back.
    env.choose_folder = [chosen]() -> Result<std::optional<std::string>> { return chosen; };
    auto answer = run_choose_project_folder(call("choose_project_folder", json::object()), env);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, chosen ? json(*chosen) : json(nullptr));
  }
}

}  // namespace
}  // namespace glimmerton
