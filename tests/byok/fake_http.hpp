// FakeHttp: an in-memory HTTP seam for the byok unit tests. Each request is recorded and
// answered by a handler; a reply is a status and body chunks, optionally ending in a read
// error. Used from one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/http.hpp"

namespace glimmerton::testing {

struct FakeReply {
  FakeReply(int status_code, std::vector<std::string> body_chunks,
            std::optional<BodyError> error = std::nullopt)
      : status(status_code), chunks(std::move(body_chunks)), error_after_chunks(error) {}
  // The transport fails before a status line.
  static FakeReply none() {
    FakeReply reply(0, {});
    reply.no_response = true;
    return reply;
  }

  int status;
  std::vector<std::string> chunks;
  std::optional<BodyError> error_after_chunks;  // the body read fails after the chunks
  bool no_response = false;
};

class FakeHttp final : public HttpClientFactory {
 public:
  using Handler = std::function<FakeReply(const HttpRequest&)>;

  explicit FakeHttp(Handler handler) : handler_(std::move(handler)) {}

  std::unique_ptr<HttpClient> make(const HttpSettings&) override {
    return std::make_unique<Client>(*this);
  }

  const std::vector<HttpRequest>& requests() const { return requests_; }

 private:
  class Response final : public HttpResponse {
   public:
    explicit Response(FakeReply reply) : reply_(std::move(reply)) {}
    int status() const override { return reply_.status; }
    std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
    Result<std::optional<std::string>, BodyError> next_chunk() override {
      if (next_ < reply_.chunks.size()) return std::optional<std::string>(reply_.chunks[next_++]);
      if (reply_.error_after_chunks) return fail_with(*reply_.error_after_chunks);
      return std::optional<std::string>();
    }

   private:
    FakeReply reply_;
    std::size_t next_ = 0;
  };

  class Client final : public HttpClient {
   public:
    explicit Client(FakeHttp& owner) : owner_(owner) {}
    Result<std::unique_ptr<HttpResponse>, BodyError> send(const HttpRequest& request) override {
      owner_.requests_.push_back(request);
      FakeReply reply = owner_.handler_(request);
      if (reply.no_response) return fail_with(BodyError::Transport);
      return std::unique_ptr<HttpResponse>(std::make_unique<Response>(std::move(reply)));
    }

   private:
    FakeHttp& owner_;
  };

  Handler handler_;
  std::vector<HttpRequest> requests_;
};

}  // namespace glimmerton::testing
