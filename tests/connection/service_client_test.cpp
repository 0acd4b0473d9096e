#include "connection/service_client.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace glimmerton {
namespace {

// A response that hands out scripted chunks and counts what was taken.
class ScriptedResponse : public HttpResponse {
 public:
  ScriptedResponse(int status, std::deque<std::string> chunks, std::optional<BodyError> end_error = std::nullopt)
      : status_(status), chunks_(std::move(chunks)), end_error_(end_error) {}
  int status() const override { return status_; }
  std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
  Result<std::optional<std::string>, BodyError> next_chunk() override {
    if (chunks_.empty()) {
      if (end_error_) return fail_with(*end_error_);
      return std::optional<std::string>();
    }
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    taken_ += chunk.size();
    return std::optional<std::string>(std::move(chunk));
  }
  std::size_t taken() const { return taken_; }

 private:
  int status_;
  std::deque<std::string> chunks_;
  std::optional<BodyError> end_error_;
  std::size_t taken_ = 0;
};

class ScriptedClient : public HttpClient {
 public:
  explicit ScriptedClient(Result<int, BodyError> outcome) : outcome_(outcome) {}
  Result<std::unique_ptr<HttpResponse>, BodyError> send(const HttpRequest& request) override {
    last_url = request.url;
    if (!outcome_) return fail_with(outcome_.error());
    return std::unique_ptr<HttpResponse>(std::make_unique<ScriptedResponse>(*outcome_, std::deque<std::string>{"body"}));
  }
  std::string last_url;

 private:
  Result<int, BodyError> outcome_;
};

TEST(StatusMessage, NamesTheDecimalStatus) {
  EXPECT_EQ(status_message(402), "Server returned HTTP 402. Check connection, permissions and balance.");
  EXPECT_EQ(status_message(302), "Server returned HTTP 302. Check connection, permissions and balance.");
}

TEST(Checked, PassesOnlySuccessStatusesAndGivesTheTwoMessages) {
  const struct {
    Result<int, BodyError> outcome;
    std::optional<std::string> message;  // nothing: the response comes back
  } cases[] = {
      {200, std::nullopt},
      {204, std::nullopt},
      {299, std::nullopt},
      {199, status_message(199)},
      {300, status_message(300)},
      {302, status_message(302)},
      {401, status_message(401)},
      {500, status_message(500)},
      {fail_with(BodyError::Transport), MSG_CONNECTION_FAILED},
      {fail_with(BodyError::TimedOut), MSG_CONNECTION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome ? std::to_string(*c.outcome) : "transport error");
    ScriptedClient client(c.outcome);
    HttpRequest request;
    request.url = "http://127.0.0.1:1/x";
    auto response = checked(client, request);
    EXPECT_EQ(client.last_url, "http://127.0.0.1:1/x");
    if (c.message) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), *c.message);
    } else {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ((*response)->status(), *c.outcome);
      auto body = read_body(**response, 100);
      ASSERT_TRUE(body);
      EXPECT_EQ(*body, "body");  // handed back unread
    }
  }
}

class NullFactory : public HttpClientFactory {
 public:
  std::unique_ptr<HttpClient> make(const HttpSettings&) override { return nullptr; }
};

class RecordingFactory : public HttpClientFactory {
 public:
  std::unique_ptr<HttpClient> make(const HttpSettings& settings) override {
    seen = settings.total_timeout;
    return std::make_unique<ScriptedClient>(200);
  }
  std::chrono::milliseconds seen{0};
};

TEST(Client, NeedsAFactoryThatBuildsAClient) {
  Environment env;
  auto none = client(env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not create network client");

  NullFactory null_factory;
  env.http = &null_factory;
  auto refused = client(env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not create network client");

  RecordingFactory factory;
  env.http = &factory;
  env.http_settings.total_timeout = std::chrono::milliseconds(300);
  auto made = client(env);
  ASSERT_TRUE(made);
  EXPECT_EQ(factory.seen, std::chrono::milliseconds(300));
}

TEST(ReadBody, KeepsToTheLimitAndStopsReadingOnceOver) {
  const struct {
    std::deque<std::string> chunks;
    std::size_t max;
    bool ok;
    std::size_t max_taken;
  } cases[] = {
      {{}, 0, true, 0},
      {{"abc", "def"}, 6, true, 6},
      {{"abc", "defg"}, 6, false, 7},
      {{"a", "b", "c", "d", "e", "f", "g", "h"}, 3, false, 4},  // no chunk after the one over
      {{std::string(10, 'x')}, 9, false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    ScriptedResponse response(200, c.chunks);
    auto body = read_body(response, c.max);
    EXPECT_EQ(body.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(body.error(), BodyError::Transport);
    }
    EXPECT_LE(response.taken(), c.max_taken);
  }
}

TEST(ReadBody, PassesOnTheBodyError) {
  for (const auto error : {BodyError::Transport, BodyError::TimedOut}) {
    ScriptedResponse response(200, {"partial"}, error);
    auto body = read_body(response, 1000);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), error);
  }
}

}  // namespace
}  // namespace glimmerton
