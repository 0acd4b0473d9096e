// tovan-bridge: the command table without a window, driven over standard input and output
// by tests, scripts and developers. Calls run as in the app: synchronous commands in input
// order on this (reading) thread, the others as concurrent tasks of the runtime.
//
//   tovan-bridge [--vault=secret-service|memory] [--browser=log|fail]
//                [--website=ORIGIN] [--provider=ORIGIN] [--choose-folder=PATH]
//
// Skill monitoring uses the same folder and executable as the app ($XDG_STATE_HOME, and
// glimmerton-tovan beside this tool); choose_project_folder answers --choose-folder's path
// (null without it: there is no dialog to show).
//
// The line protocol is described in app/bridge_protocol.hpp. Nothing read from the input
// is echoed to stderr: arguments may carry keys.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_protocol.hpp"
#include "app/build_settings.hpp"
#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "app/memory_credential_store.hpp"
#include "app/runtime.hpp"
#include "platform/curl_http.hpp"
#include "platform/monitoring_places.hpp"
#include "platform/secret_service_store.hpp"

namespace glimmerton {
namespace {

constexpr std::size_t MAX_LINE_BYTES = 16 << 20;

constexpr const char* USAGE =
    "usage: tovan-bridge [--vault=secret-service|memory] [--browser=log|fail] "
    "[--website=ORIGIN] [--provider=ORIGIN] [--choose-folder=PATH]\n";

struct Options {
  bool memory_vault = false;
  bool browser_fails = false;
  std::string website = build_settings::WEBSITE_ORIGIN;
  std::string provider = build_settings::PROVIDER_ORIGIN;
  std::optional<std::string> chosen_folder;
};

// Nothing when the command line is not understood.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value_of = [&](std::string_view prefix) -> std::optional<std::string> {
      if (!arg.starts_with(prefix) || arg.size() == prefix.size()) return std::nullopt;
      return std::string(arg.substr(prefix.size()));
    };
    if (arg == "--vault=secret-service") options.memory_vault = false;
    else if (arg == "--vault=memory") options.memory_vault = true;
    else if (arg == "--browser=log") options.browser_fails = false;
    else if (arg == "--browser=fail") options.browser_fails = true;
    else if (auto website = value_of("--website=")) options.website = *website;
    else if (auto provider = value_of("--provider=")) options.provider = *provider;
    else if (auto folder = value_of("--choose-folder=")) options.chosen_folder = *folder;
    else return std::nullopt;
  }
  return options;
}

// Standard output: every line goes out whole, in one write under the lock.
class Output {
 public:
  void write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    while (!line.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nobody reads any more; the calls still run to their end
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  std::mutex mutex_;
};

// A call's event channel. Closed just before the call's answer, so every event of a call
// precedes its answer and nothing follows it.
class BridgeChannel final : public EventChannel {
 public:
  BridgeChannel(Output& out, json id) : out_(out), id_(std::move(id)) {}

  void send(const json& value) override {
    std::lock_guard lock(mutex_);
    if (open_) out_.write_line(event_line(id_, value));
  }
  // A relayed event goes out as it came, unless a line break inside it would split the line.
  void send_text(std::string_view json_text) override {
    if (json_text.find_first_of("\r\n") != std::string_view::npos) return EventChannel::send_text(json_text);
    const auto first = json_text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return;
    const auto last = json_text.find_last_not_of(" \t");
    std::lock_guard lock(mutex_);
    if (open_) out_.write_line(raw_event_line(id_, json_text.substr(first, last - first + 1)));
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  Output& out_;
  const json id_;
  std::mutex mutex_;
  bool open_ = true;
};

class Bridge {
 public:
  Bridge(Output& out, const Environment& env) : out_(out), env_(env) {}

  void handle_line(const std::string& line) {
    auto call = parse_bridge_line(line);
    if (!call) {
      out_.write_line(answer_line(call.error().id, fail(call.error().message)));
      return;
    }
    CommandArgs args{call->command, std::move(call->args), {}, nullptr};
    std::vector<std::shared_ptr<BridgeChannel>> channels;
    for (const auto& key : call->channel_keys) {
      auto channel = std::make_shared<BridgeChannel>(out_, call->id);
      channels.push_back(channel);
      args.channels.emplace(key, std::move(channel));
    }
    Output& out = out_;
    const json id = call->id;
    auto respond = [&out, id, channels](const Result<json>& answer) {
      for (const auto& channel : channels) channel->close();
      out.write_line(answer_line(id, answer));
    };
    if (!dispatch(command_table(), runtime_, env_, std::move(args), respond))
      out_.write_line(answer_line(id, fail(unknown_command_message(call->command))));
  }

  // Waits for every running call to be answered.
  void finish() { runtime_.wait_idle(); }

 private:
  Output& out_;
  const Environment& env_;
  Runtime runtime_;
};

int run(const Options& options) {
  Output out;
  MemoryCredentialStore memory_store;
  SecretServiceStore secret_service;
  CurlHttpClientFactory http;

  Environment env;
  env.credentials = options.memory_vault ? static_cast<CredentialStore*>(&memory_store) : &secret_service;
  env.http = &http;
  if (options.browser_fails) {
    env.open_url = [](const std::string&) { return false; };
  } else {
    env.open_url = [&out](const std::string& url) {
      out.write_line(open_line(url));
      return true;
    };
  }
  env.website_origin = options.website;
  env.provider_origin = options.provider;
  env.monitoring_directory = monitoring_directory();
  env.hook_executable = hook_executable();
  env.choose_folder = [folder = options.chosen_folder]() -> Result<std::optional<std::string>> { return folder; };

  Bridge bridge(out, env);
  LineSplitter splitter(MAX_LINE_BYTES);
  const auto handle = [&](const LineSplitter::Item& item) {
    if (item.too_long) out.write_line(answer_line(nullptr, fail(MSG_LINE_TOO_LONG)));
    else bridge.handle_line(item.line);
  };
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const auto& item : splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) handle(item);
  }
  if (auto last = splitter.finish()) handle(*last);
  bridge.finish();
  return 0;
}

}  // namespace
}  // namespace glimmerton

int main(int argc, char** argv) {
  // A reader that goes away must not kill calls that are still saving credentials.
  ::signal(SIGPIPE, SIG_IGN);
  auto options = glimmerton::parse_options(argc, argv);
  if (!options) {
    std::fputs(glimmerton::USAGE, stderr);
    return 2;
  }
  return glimmerton::run(*options);
}
