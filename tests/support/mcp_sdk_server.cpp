/*
 * Starts the Node script as a child process, hands it a log path inside dir_, and keeps the
 * running server in server_. Whatever the script appends to that file, log() reads afresh and
 * parses on each call, so the file is the only channel back from the child.
 */
#include "support/mcp_sdk_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <utility>

namespace glimmerton::testing {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(30);

const std::string SOURCE_DIR = GLIMMERTON_SOURCE_DIR;

}  // namespace

bool McpSdkServer::installed() {
  std::error_code error;
  // The error_code overload reports a failed lookup as false instead of throwing.
  return std::filesystem::exists(SOURCE_DIR + "/tools/node_modules/@modelcontextprotocol/sdk/package.json", error);
}

McpSdkServer::McpSdkServer(Mode mode, const std::string& token) {
  auto server = start_node_server({SOURCE_DIR + "/tools/mcp-sdk-server/server.mjs", "--port=0",
                                   mode == Mode::Json ? "--mode=json" : "--mode=sse", "--token=" + token,
                                   "--log=" + (dir_.path() / "requests.jsonl").string(), "--exit-on-stdin-close"},
                                  START_LIMIT);
  if (!server) {
    // A constructor cannot return a result, so the failure is recorded here and the test stops at
    // its own ok() check.
    ADD_FAILURE() << "MCP SDK server: " << server.error();
    return;
  }
  server_ = std::move(*server);
}

McpSdkServer::~McpSdkServer() = default;

std::string McpSdkServer::origin() const { return "http://127.0.0.1:" + std::to_string(server_.port); }

std::vector<nlohmann::json> McpSdkServer::log() const {
  std::vector<nlohmann::json> entries;
  std::error_code error;
  const auto path = dir_.path() / "requests.jsonl";
  // Before the file exists the log is simply empty.
  if (!std::filesystem::exists(path, error)) return entries;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that does not parse becomes a discarded value and keeps its
    // place in the order.
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return entries;
}

}  // namespace glimmerton::testing
