// Runs a program as a real child process with the given standard input, and collects
// its exit status and output. Used by tests that start the executables as users do.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace glimmerton::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal or the time limit
  std::string out;
  std::string err;
};

// argv[0] is the program path. Extra environment entries are added to the current ones.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::map<std::string, std::string>& extra_env = {},
                          std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace glimmerton::testing
