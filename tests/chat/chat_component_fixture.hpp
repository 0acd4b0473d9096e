// The real parts behind the hosted chat's component tests: the Secret Service of the
// process's private keyring (emptied of the app's items before each test), libcurl, and an
// event channel that can be waited on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "connection/config.hpp"
#include "connection/credential_io.hpp"
#include "connection/environment.hpp"
#include "connection/event_channel.hpp"
#include "connection/vault.hpp"
#include "platform/curl_http.hpp"
#include "platform/secret_service_store.hpp"
#include "support/keyring.hpp"

namespace glimmerton::testing::chat {

// Records every value as JSON text; a test can wait (bounded) for a number of them.
class WaitingChannel final : public EventChannel {
 public:
  void send(const json& value) override { add(to_compact(value)); }
  void send_text(std::string_view text) override { add(std::string(text)); }

  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return texts_.size() >= count; });
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

inline constexpr const char* SERVICE = "io.glimmerton.tovan";

class RealParts : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_keyring();
    // Items of an earlier test in this process (secret-tool fails when none match).
    secret_tool({"clear", "service", SERVICE});
    env.credentials = &store;
    env.http = &http;
  }

  void connect(const std::string& base, const std::string& token, const std::string& mode = "key") {
    const Config record{base, base, mode, token, "", "", ""};
    auto saved = credential_io<void>([&]() -> Result<void> { return persist(&store, record); });
    ASSERT_TRUE(saved) << saved.error();
  }
  std::string lookup(const std::string& account) {
    return secret_tool({"lookup", "service", SERVICE, "account", account}).out;
  }

  SecretServiceStore store;
  CurlHttpClientFactory http;
  Environment env;
};

}  // namespace glimmerton::testing::chat
