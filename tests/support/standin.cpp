#include "support/standin.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <utility>

namespace glimmerton::testing {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(20);
// Bounds each blocking socket call, not the whole exchange.
constexpr int REQUEST_LIMIT_SECONDS = 15;

std::string quoted(const std::string& text) {
  // Invalid UTF-8 becomes U+FFFD; with the default handler dump would throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Standin::Standin(const std::vector<std::string>& extra_args) {
  // Port 0 lets the system pick a free port, so parallel runs do not collide; start_node_server
  // gives back the real number.
  std::vector<std::string> args = {GLIMMERTON_SOURCE_DIR "/tools/standin/server.mjs", "--port", "0",
                                   "--exit-on-stdin-close"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto server = start_node_server(args, START_LIMIT);
  if (!server) {
    ADD_FAILURE() << "stand-in: " << server.error();
    return;
  }
  server_ = std::move(*server);
}

Standin::~Standin() = default;

std::string Standin::origin() const { return "http://127.0.0.1:" + std::to_string(server_.port); }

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
  address.sin_port = htons(static_cast<std::uint16_t>(server_.port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return reply;

  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port) +
                    "\r\nConnection: close\r\n";
  // A POST states its length even when the body is empty (Content-Length: 0); a GET without a body
  // sends neither header.
  if (!body.empty() || method == "POST") {
    out += "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n" + body;
  for (std::string_view rest = out; !rest.empty();) {
    // send may take only part of the text, so the loop goes on from there. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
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
  // In "HTTP/1.1 402 Payment Required" the first space is at 8, so parsing starts at 9 and stops
  // after 402. Without digits there, status stays 0.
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
  // The scenario is JSON already and goes in as it stands; only the route needs quoting.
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
