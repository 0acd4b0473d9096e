// Keyring: a private D-Bus session bus in a temporary HOME and XDG_RUNTIME_DIR, with
// gnome-keyring's Secret Service on it and its "login" collection created, unlocked and
// the default one, so the real credential store can be tested without touching the
// user's keyring and without an X display (also as root).
//
// While it lives, DBUS_SESSION_BUS_ADDRESS of this process points at the private bus, so
// libsecret in the test process and every child process (secret-tool) use it. GLib keeps
// its session connection for the life of the process, so use one keyring per process:
// shared_keyring(), started from the main thread (the daemons are tied to the starting
// thread and die with it, even when the test process is killed).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton::testing {

// A started daemon: stopped (TERM, then KILL after a bounded wait) and reaped on destruction.
class Daemon {
 public:
  Daemon() = default;
  Daemon(Daemon&& other) noexcept;
  Daemon& operator=(Daemon&& other) noexcept;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() { stop(); }

  // argv[0] is the program path. `input` is written to its standard input, which is then
  // closed; `extra_fd` (if >= 0) becomes descriptor 3 of the child; output goes to `log`.
  static Daemon start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& input, int extra_fd, const std::string& log);
  void stop();
  // True (and reaped) once the process has ended by itself.
  bool exited();

 private:
  pid_t pid_ = -1;
};

class Keyring {
 public:
  // Throws std::runtime_error (with the daemons' log) when the service does not come up
  // within a bounded time.
  Keyring();
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  const std::string& bus_address() const { return address_; }

 private:
  TempDir root_;
  std::string address_;
  Daemon bus_;
  Daemon keyring_;
  bool had_address_ = false;
  std::string previous_address_;
};

// The process's keyring, started on first use and stopped when the process exits.
Keyring& shared_keyring();

// A program found on PATH, or an empty string.
std::string find_program(const std::string& name);

// secret-tool (from libsecret-tools) run as a child process on the keyring's bus.
ProcessResult secret_tool(const std::vector<std::string>& args, const std::string& input = "");

}  // namespace glimmerton::testing
