/*
 * Gives tests a private D-Bus session bus and an unlocked GNOME keyring in a temporary directory.
 * Keyring starts the bus first, learns its address through a pipe, and passes that address to the
 * keyring daemon. It then polls until the default collection is unlocked, and only after that
 * points this process's DBUS_SESSION_BUS_ADDRESS at the bus. Daemon wraps fork and exec for both
 * programs and owns their process IDs. Teardown restores the environment and stops the two in
 * reverse order.
 */
#include "support/keyring.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/child_process.hpp"
#include "support/unique_fd.hpp"

extern char** environ;

namespace glimmerton::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto BUS_START_LIMIT = 10s;
constexpr auto SERVICE_START_LIMIT = 20s;
constexpr auto STOP_LIMIT = 5s;

// Variables that could lead the daemons to a real session, display or keyring.
bool inherited(const std::string& entry) {
  // Entries ending in "=" match one variable, while "XDG_" and "GNOME_KEYRING_" drop whole
  // families. The Keyring constructor then adds its own values for HOME, the bus address and the
  // XDG directories it needs.
  static const char* const dropped[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                                        "HOME=", "XDG_", "GNOME_KEYRING_", "SSH_AUTH_SOCK="};
  for (const char* prefix : dropped) {
    if (entry.starts_with(prefix)) return false;
  }
  return true;
}

std::string random_hex(std::size_t bytes) {
  std::random_device device;
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Uses the low eight bits of each draw and writes them as two digits, high half first: 0xb7
    // becomes "b7".
    const auto b = device() & 0xff;
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

// The first line written to fd, waiting at most `limit` in all.
std::string read_line(int fd, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    // Recomputed on every pass, so output arriving in small pieces cannot stretch the total wait.
    // It rounds down, so less than a millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file arrives early when the writer dies, provided the caller has closed its own copy
    // of the write end.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = text.find('\n');
  // A line without its line feed counts as none, so a caller never gets a cut-off address.
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

std::string bus_config(const std::filesystem::path& socket_dir) {
  // With unix:dir the bus creates a socket with a name of its own choosing inside the directory,
  // so clients need the address it prints. EXTERNAL authentication identifies a client by its user
  // ID.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + socket_dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Moves fd above the standard descriptors (the parent may run with some of them closed)
// so the dup2 calls below cannot overwrite each other; the lifted copies close on exec.
// Async-signal-safe.
int lift(int fd) { return fd < 0 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

}  // namespace

// The source gives up its ID, so one process is never owned by two objects.
Daemon::Daemon(Daemon&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Daemon& Daemon::operator=(Daemon&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Daemon Daemon::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input, int extra_fd, const std::string& log) {
  // All strings and pointer arrays are built before the fork. In a program with several threads,
  // the child may call only async-signal-safe functions until exec, which rules out allocating
  // memory there.
  std::vector<std::string> args_storage = argv, env_storage = env;
  std::vector<char*> args, envp;
  for (auto& a : args_storage) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);
  // Append mode lets both daemons write to one log without overwriting each other. O_NOFOLLOW
  // makes the open fail if the log path is a link.
  UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!log_fd) throw std::runtime_error("cannot open " + log);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Dies with the thread that started it, so a killed test leaves nothing behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, in which case no signal would ever come.
    // A changed parent ID reveals that.
    if (::getppid() != parent) ::_exit(127);
    // All three are lifted before the first dup2. If the log had been opened as descriptor 0, for
    // example, copying the input there would destroy it before it was used.
    const int in = lift(in_read.get()), out = lift(log_fd.get()), extra = lift(extra_fd);
    if (in < 0 || out < 0 || (extra_fd >= 0 && extra < 0)) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Descriptor 3 is the number that --print-address=3 names on the bus daemon's command line.
    // The copy stays open across exec, unlike the lifted one.
    if (extra >= 0) ::dup2(extra, 3);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  Daemon daemon;
  daemon.pid_ = pid;
  in_read.reset();
  std::size_t written = 0;
  // A pipe may take part of the data at a time, so the rest is sent in further rounds. The write
  // end closes when the function returns, which tells the daemon that its input is complete.
  while (written < input.size()) {
    const ssize_t n = ::write(in_write.get(), input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return daemon;
}

void Daemon::stop() {
  if (pid_ < 0) return;
  // The ID is cleared before the wait, so a second call finds nothing to do.
  stop_process(std::exchange(pid_, -1), STOP_LIMIT);
}

bool Daemon::exited() {
  if (pid_ < 0) return true;
  // Zero means still running. Otherwise the process was reaped here or is no longer ours to wait
  // for, and the ID is forgotten so that stop() cannot signal an unrelated process.
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) return false;
  pid_ = -1;
  return true;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // Searched last, so programs in these directories are found even when PATH leaves them out.
  dirs += ":/usr/bin:/usr/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // The last entry has no colon after it, so its end is the string's length. For "/a:/b" the
    // ranges are 0 to 2 and 3 to 5; the next start, 6, is past the end and stops the loop.
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    // An empty PATH entry traditionally means the current directory; it is skipped here.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

Keyring::Keyring() {
  const auto home = root_ / "home", runtime = root_ / "run", config = root_ / "bus.conf";
  const std::string log = (root_ / "daemons.log").string();
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  ::chmod(home.c_str(), 0700);
  ::chmod(runtime.c_str(), 0700);
  write_file(config, bus_config(runtime));
  // Reads the log at the moment of failure, so the exception carries what the daemons printed up
  // to then.
  const auto failure = [&](const std::string& what) {
    return std::runtime_error("keyring fixture: " + what + "\n" + read_file(log));
  };

  const std::string dbus_daemon = find_program("dbus-daemon"), keyring_daemon = find_program("gnome-keyring-daemon"),
                    dbus_send = find_program("dbus-send");
  // Checked before anything is started, so a missing package gives a clear message instead of a
  // timeout.
  if (dbus_daemon.empty() || keyring_daemon.empty() || dbus_send.empty()) {
    throw std::runtime_error("keyring fixture: dbus-daemon, dbus-send or gnome-keyring-daemon not installed");
  }

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (inherited(*e)) env.emplace_back(*e);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());

  int address_pipe[2];
  if (::pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("keyring fixture: pipe failed");
  UniqueFd address_read(address_pipe[0]), address_write(address_pipe[1]);
  bus_ = Daemon::start({dbus_daemon, "--config-file=" + config.string(), "--nofork", "--print-address=3"}, env, "",
                       address_write.get(), log);
  // The parent's copy has to go before the read. If it stayed open, a bus that died at once would
  // give no end of file, and the fixture would sit out the full ten seconds.
  address_write.reset();
  address_ = read_line(address_read.get(), BUS_START_LIMIT);
  if (address_.empty()) throw failure("the session bus did not start");

  // Can be added only now, because the address is not known until the bus has printed it.
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  // --unlock creates the "login" collection with this password (or unlocks it) and makes
  // it the default; the password is read from standard input.
  keyring_ = Daemon::start({keyring_daemon, "--foreground", "--unlock", "--components=secrets"}, env,
                           random_hex(16), -1, log);

  // Asks for the Locked property of the collection behind the "default" alias. A reply of "boolean
  // false" shows in one step that the service is on the bus, that the alias resolves and that the
  // collection is open.
  const std::vector<std::string> probe = {
      dbus_send, "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.secrets",
      "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties.Get",
      "string:org.freedesktop.Secret.Collection", "string:Locked"};
  const auto deadline = std::chrono::steady_clock::now() + SERVICE_START_LIMIT;
  for (;;) {
    const auto reply = run_process(probe, "", {}, 5s);
    if (reply.exit_status == 0 && reply.out.find("boolean false") != std::string::npos) break;
    // Looked at after each failed probe, so a daemon that ended is reported soon and not after the
    // whole start limit.
    if (keyring_.exited()) throw failure("gnome-keyring-daemon exited");
    if (std::chrono::steady_clock::now() >= deadline) throw failure("no unlocked default collection");
    std::this_thread::sleep_for(50ms);
  }

  // Changing this process's environment is the last step. A destructor does not run for an object
  // whose constructor threw, so an earlier change would not be undone after a failed start.
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_address_ = true;
    previous_address_ = previous;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

Keyring::~Keyring() {
  // An unset variable and an empty one are different things, so the flag decides between restoring
  // and removing.
  if (had_address_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The keyring goes first because it is a client of the bus.
  keyring_.stop();
  bus_.stop();
}

Keyring& shared_keyring() {
  // Built on the first call and reused afterwards, so the daemons are started once per test
  // program. If the constructor throws, the next call tries again.
  static Keyring keyring;
  return keyring;
}

ProcessResult secret_tool(const std::vector<std::string>& args, const std::string& input) {
  // The program is resolved to a full path first, and the caller's arguments follow it.
  std::vector<std::string> argv = {find_program("secret-tool")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, input, {}, std::chrono::seconds(30));
}

}  // namespace glimmerton::testing
