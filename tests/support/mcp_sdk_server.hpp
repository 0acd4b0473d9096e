// McpSdkServer: an MCP server built on the official MCP TypeScript SDK
// (tools/mcp-sdk-server/server.mjs, stateless Streamable HTTP) as a child process on a free
// loopback port, for tests of the MCP client against the real thing. It answers plain
// JSON or event streams (with a logging notification before each tool result), accepts
// only "Authorization: Bearer {token}" and logs every POST it received (headers of
// interest and the JSON-RPC message, never the key) for the test to read back.
//
//   if (!McpSdkServer::installed()) GTEST_SKIP() << McpSdkServer::NOT_INSTALLED;
//   McpSdkServer server(McpSdkServer::Mode::EventStream, "gl_mcp_test");
//   ASSERT_TRUE(server.ok());
//   ... POST to server.origin() + "/mcp" ...
//   EXPECT_EQ(server.log().at(0)["body"]["method"], "initialize");
//
// The constructor waits (bounded) for the port line; the destructor stops and reaps the
// process, which also leaves by itself when the test process dies. One thread at a time.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton::testing {

class McpSdkServer {
 public:
  enum class Mode { Json, EventStream };

  static constexpr const char* NOT_INSTALLED =
      "the MCP SDK is not installed: run scripts/setup.sh (npm ci in tools/)";
  // True when tools/node_modules holds the SDK.
  static bool installed();

  McpSdkServer(Mode mode, const std::string& token);
  ~McpSdkServer();
  McpSdkServer(const McpSdkServer&) = delete;
  McpSdkServer& operator=(const McpSdkServer&) = delete;

  bool ok() const { return server_.port > 0; }
  std::string origin() const;  // "http://127.0.0.1:{port}"

  // One object per POST received so far: method, path, accept, contentType,
  // protocolVersion, sessionId, userAgent, body (the parsed JSON-RPC message).
  std::vector<nlohmann::json> log() const;

 private:
  TempDir dir_;
  NodeServer server_;  // declared after dir_ so that it stops before the log goes
};

}  // namespace glimmerton::testing
