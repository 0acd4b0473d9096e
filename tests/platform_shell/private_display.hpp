// A private Xvfb for shell tests that run GTK in the test process, on a display number it
// picks, with the XDG folders in a temporary home so nothing of the user's is touched.
// Construct it before GTK opens the display; it outlives what GTK does on it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton::testing {

class PrivateDisplay {
 public:
  // Points DISPLAY and the XDG folders of this process at the new display.
  PrivateDisplay() {
    // Its complaints about display numbers in use stay in the pipe.
    auto server = ChildProcess::spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"},
                                      {.extra_env = {}, .pipe_stderr = true});
    if (!server) {
      error_ = server.error();
      return;
    }
    const auto number = server->read_line(std::chrono::seconds(20));
    if (!number) {
      error_ = "Xvfb gave no display number";
      return;
    }
    server_.emplace(std::move(*server));
    ::setenv("DISPLAY", (":" + *number).c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      ::setenv(name, (home_ / name).c_str(), 1);
  }

  // Empty once the display runs.
  const std::string& error() const { return error_; }

 private:
  std::optional<ChildProcess> server_;
  TempDir home_;
  std::string error_;
};

}  // namespace glimmerton::testing
