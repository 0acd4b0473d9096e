#include "support/standin.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

extern char** environ;

namespace glimmerton::testing {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(20);
constexpr auto STOP_LIMIT = std::chrono::seconds(5);
constexpr int REQUEST_LIMIT_SECONDS = 15;

// Reads up to the first line feed, bounded by START_LIMIT; empty on failure.
std::string read_line(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return {};
    }
    char c;
    const ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) return {};
    if (c == '\n') return line;
    line += c;
    if (line.size() > 200) return {};
  }
}

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Standin::Standin(const std::vector<std::string>& extra_args) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "stand-in: pipe failed";
    return;
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ADD_FAILURE() << "stand-in: pipe failed";
    return;
  }
  UniqueFd child_in(in_pipe[0]), child_out(out_pipe[1]);
  stdin_.reset(in_pipe[1]);
  stdout_.reset(out_pipe[0]);

  std::vector<std::string> args = {"node", GLIMMERTON_SOURCE_DIR "/tools/standin/server.mjs", "--port", "0",
                                   "--exit-on-stdin-close"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
  const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "stand-in: could not start node: " << std::strerror(rc);
    return;
  }
  child_in.reset();
  child_out.reset();

  const std::string line = read_line(stdout_.get());
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_object() && parsed.contains("port") && parsed["port"].is_number_integer()) {
    port_ = parsed["port"].get<int>();
  }
  if (port_ <= 0) {
    ADD_FAILURE() << "stand-in: no port line, got \"" << line << "\"";
    port_ = 0;
    stop();
  }
}

Standin::~Standin() { stop(); }

void Standin::stop() {
  if (pid_ <= 0) return;
  stdin_.reset();  // the stand-in leaves when its stdin closes
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + STOP_LIMIT;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string Standin::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

Standin::Reply Standin::request(const std::string& method, const std::string& path, const std::string& body,
                                const std::string& content_type) {
  Reply reply;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return reply;
  const timeval limit{REQUEST_LIMIT_SECONDS, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return reply;

  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nConnection: close\r\n";
  if (!body.empty() || method == "POST") {
    out += "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n" + body;
  for (std::string_view rest = out; !rest.empty();) {
    const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return reply;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string in;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  const auto head_end = in.find("\r\n\r\n");
  const auto space = in.find(' ');
  if (head_end == std::string::npos || space == std::string::npos || space > head_end) return reply;
  int status = 0;
  std::from_chars(in.data() + space + 1, in.data() + head_end, status);
  reply.status = status;
  reply.body = in.substr(head_end + 4);
  return reply;
}

void Standin::control(const std::string& path, const std::string& body) {
  const auto reply = request("POST", path, body);
  if (reply.status != 200) ADD_FAILURE() << "stand-in refused " << path << " " << body << ": " << reply.status << " " << reply.body;
}

void Standin::set_scenario(const std::string& route, const std::string& scenario_json) {
  control("/__control/scenario", R"({"route": )" + quoted(route) + R"(, "scenario": )" + scenario_json + "}");
}

void Standin::reset() { control("/__control/reset", "{}"); }

void Standin::set_demo(bool enabled) { control("/__control/demo", enabled ? R"({"enabled": true})" : R"({"enabled": false})"); }

void Standin::approve(const std::string& code) {
  control("/__control/approve", R"({"code": )" + quoted(code) + "}");
}

nlohmann::json Standin::state() {
  const auto reply = request("GET", "/__control/state");
  if (reply.status != 200) return nullptr;
  return nlohmann::json::parse(reply.body, nullptr, false);
}

}  // namespace glimmerton::testing
