// Skill monitoring's commands as rows of the command table: typed arguments out of the
// call, then the monitoring layer, and its answers as the page reads them. Each runs as
// an asynchronous task (file work never on the main thread). Thread-safe (stateless).
#pragma once

#include "app/command.hpp"

namespace glimmerton {

Result<json> run_monitoring_projects(const CommandArgs& args, const Environment& env);
Result<json> run_monitoring_add_project(const CommandArgs& args, const Environment& env);
Result<json> run_monitoring_set_paused(const CommandArgs& args, const Environment& env);
Result<json> run_monitoring_repair(const CommandArgs& args, const Environment& env);
Result<json> run_monitoring_remove_project(const CommandArgs& args, const Environment& env);
Result<json> run_monitoring_activity(const CommandArgs& args, const Environment& env);
Result<json> run_choose_project_folder(const CommandArgs& args, const Environment& env);

}  // namespace glimmerton
