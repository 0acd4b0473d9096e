// Fakes for the unit tests of the hosted chat: a scripted response body, an HTTP client
// that records what it was asked to send, and an event channel that records what it got.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "connection/event_channel.hpp"
#include "connection/http.hpp"

namespace glimmerton::testing::chat {

// One pull of the body: a chunk, or a read error.
using BodyStep = std::variant<std::string, BodyError>;

class ScriptedResponse final : public HttpResponse {
 public:
  ScriptedResponse(int status, std::vector<BodyStep> steps) : status_(status), steps_(std::move(steps)) {}
  int status() const override { return status_; }
  std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
  Result<std::optional<std::string>, BodyError> next_chunk() override {
    if (next_ >= steps_.size()) return std::optional<std::string>();
    const BodyStep& step = steps_[next_++];
    if (const auto* error = std::get_if<BodyError>(&step)) return fail_with(*error);
    return std::optional<std::string>(std::get<std::string>(step));
  }
  std::size_t pulled() const { return next_; }

 private:
  int status_;
  std::vector<BodyStep> steps_;
  std::size_t next_ = 0;
};

// Records requests; answers each with the next scripted response (or a transport failure
// when none is left). `on_send` runs first, e.g. to look at the store at that moment.
class FakeHttp final : public HttpClientFactory {
 public:
  struct Answer {
    int status = 200;
    std::vector<BodyStep> steps;
  };

  std::vector<Answer> answers;
  std::vector<HttpRequest> sent;
  std::function<void(const HttpRequest&)> on_send;

  std::unique_ptr<HttpClient> make(const HttpSettings&) override { return std::make_unique<Client>(*this); }

 private:
  class Client final : public HttpClient {
   public:
    explicit Client(FakeHttp& owner) : owner_(owner) {}
    Result<std::unique_ptr<HttpResponse>, BodyError> send(const HttpRequest& request) override {
      if (owner_.on_send) owner_.on_send(request);
      owner_.sent.push_back(request);
      if (owner_.answers.empty()) return fail_with(BodyError::Transport);
      Answer answer = std::move(owner_.answers.front());
      owner_.answers.erase(owner_.answers.begin());
      return std::unique_ptr<HttpResponse>(std::make_unique<ScriptedResponse>(answer.status, std::move(answer.steps)));
    }

   private:
    FakeHttp& owner_;
  };
};

// Keeps every value as compact JSON text, in arrival order.
class RecordingChannel final : public EventChannel {
 public:
  void send(const json& value) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(to_compact(value));
  }
  void send_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    texts_.emplace_back(text);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace glimmerton::testing::chat
