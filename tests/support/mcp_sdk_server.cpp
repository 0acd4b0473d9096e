#include "support/mcp_sdk_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace glimmerton::testing {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(30);
constexpr auto STOP_LIMIT = std::chrono::seconds(5);

const std::string SOURCE_DIR = GLIMMERTON_SOURCE_DIR;

// Reads up to the first line feed, bounded by START_LIMIT; empty on failure.
std::string read_line(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  std::string line;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    char c;
    const ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) return {};
    if (c == '\n') return line;
    line += c;
    if (line.size() > 200) return {};
  }
}

}  // namespace

bool McpSdkServer::installed() {
  std::error_code error;
  return std::filesystem::exists(SOURCE_DIR + "/tools/node_modules/@modelcontextprotocol/sdk/package.json", error);
}

McpSdkServer::McpSdkServer(Mode mode, const std::string& token) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "MCP SDK server: pipe failed";
    return;
  }
  UniqueFd child_in(in_pipe[0]);
  stdin_.reset(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "MCP SDK server: pipe failed";
    return;
  }
  UniqueFd child_out(out_pipe[1]);
  stdout_.reset(out_pipe[0]);

  std::vector<std::string> args = {"node",
                                   SOURCE_DIR + "/tools/mcp-sdk-server/server.mjs",
                                   "--port=0",
                                   mode == Mode::Json ? "--mode=json" : "--mode=sse",
                                   "--token=" + token,
                                   "--log=" + (dir_.path() / "requests.jsonl").string(),
                                   "--exit-on-stdin-close"};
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
    ADD_FAILURE() << "MCP SDK server: could not start node: " << std::strerror(rc);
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
    ADD_FAILURE() << "MCP SDK server: no port line, got \"" << line << "\"";
    port_ = 0;
    stop();
  }
}

McpSdkServer::~McpSdkServer() { stop(); }

void McpSdkServer::stop() {
  if (pid_ <= 0) return;
  stdin_.reset();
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

std::string McpSdkServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<nlohmann::json> McpSdkServer::log() const {
  std::vector<nlohmann::json> entries;
  std::error_code error;
  const auto path = dir_.path() / "requests.jsonl";
  if (!std::filesystem::exists(path, error)) return entries;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return entries;
}

}  // namespace glimmerton::testing
