// Standin: the local stand-in of the Glimmerton service (tools/standin, Node.js) as a child
// process on a free loopback port, for component tests. The constructor starts it and waits
// (bounded) for its port line; the destructor stops and reaps it. The control helpers speak
// plain HTTP over a loopback socket, independent of the client under test, and report a
// refused control request as a test failure.
//
//   Standin standin;
//   ASSERT_TRUE(standin.ok());
//   standin.set_scenario("games", R"({"status": 402})");
//   ... request standin.origin() + "/api/v1/desktop/games" ...
//   EXPECT_EQ(standin.state()["counters"]["games"], 1);
//
// Scenarios, routes and the control endpoint are described in tools/standin/README.md.
// One thread at a time per object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace glimmerton::testing {

class Standin {
 public:
  // extra_args: further command-line options, e.g. {"--demo"}.
  explicit Standin(const std::vector<std::string>& extra_args = {});
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  bool ok() const { return server_.port > 0; }
  int port() const { return server_.port; }
  std::string origin() const;  // "http://127.0.0.1:{port}"

  // scenario_json: a JSON scenario as the control endpoint takes it, e.g. R"({"status": 402})",
  // R"("cut-body")" or "null".
  void set_scenario(const std::string& route, const std::string& scenario_json);
  void clear_scenario(const std::string& route) { set_scenario(route, "null"); }
  void reset();
  void set_demo(bool enabled);
  void approve(const std::string& code);
  // GET /__control/state; null when it could not be read.
  nlohmann::json state();

  struct Reply {
    int status = 0;  // 0 when no answer came
    std::string body;
  };
  // One plain request (Connection: close) for control and page checks; bodies with a
  // Content-Length or ended by the close only.
  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& content_type = "application/json");

 private:
  void control(const std::string& path, const std::string& body);

  NodeServer server_;  // leaves when its stdin closes
};

}  // namespace glimmerton::testing
