// The libcurl client against a byte-exact loopback server: fixed settings, status handling
// through `checked`, time-outs, streamed and broken bodies.
#include "platform/curl_http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "connection/service_client.hpp"
#include "support/raw_server.hpp"

namespace glimmerton {
namespace {

using testing::HeaderList;
using testing::http_head;
using testing::http_response;
using testing::RawEnding;
using testing::RawServer;
using testing::RawStep;
using testing::gated;

using namespace std::chrono_literals;

// Takes its parts by value and moves them, so a large body is not copied again. The list keeps the
// headers in order, which the first test relies on.
HttpRequest make_request(std::string method, std::string url, HeaderList headers = {}, std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

HttpRequest get(std::string url, HeaderList headers = {}) { return make_request("GET", std::move(url), std::move(headers)); }

// Long enough never to fire in a passing test; short enough that a fault cannot hang.
constexpr auto GENEROUS = 20s;

class CurlHttp : public ::testing::Test {
 protected:
  // Builds the client through the same client() call and Environment that other code can use. The
  // time-out is the only setting changed.
  std::unique_ptr<HttpClient> make_client(std::chrono::milliseconds timeout = GENEROUS) {
    Environment env;
    env.http = &factory_;
    env.http_settings.total_timeout = timeout;
    auto made = client(env);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }

  // Sends and expects the headers to come back.
  std::unique_ptr<HttpResponse> send_ok(HttpClient& http, const HttpRequest& request) {
    auto response = http.send(request);
    EXPECT_TRUE(response);
    return response ? std::move(*response) : nullptr;
  }

  // Reads chunks until the end or an error.
  struct Drained {
    std::vector<std::string> chunks;
    // Stays empty when the body ended normally.
    std::optional<BodyError> error;
    std::string joined() const {
      std::string all;
      for (const auto& chunk : chunks) all += chunk;
      return all;
    }
  };
  // Keeps the chunks that came before an error, so a test can check both the partial body and how
  // it broke off.
  static Drained drain(HttpResponse& response) {
    Drained out;
    for (;;) {
      auto chunk = response.next_chunk();
      // Each read has three outcomes: a failure, an empty optional for the end of the body, or a
      // chunk. The outer value has to be checked before the inner one.
      if (!chunk) {
        out.error = chunk.error();
        return out;
      }
      if (!*chunk) return out;
      // The first star unwraps the result, the second the optional.
      out.chunks.push_back(std::move(**chunk));
    }
  }

  // The client's environment holds a pointer to this, so it lives in the fixture and outlasts the
  // clients, which are local to the tests.
  CurlHttpClientFactory factory_;
  RawServer server_;
};

TEST_F(CurlHttp, SendsTheFixedAgentTheDefaultAcceptAndTheHeadersInOrder) {
  server_.enqueue({{{http_response(200, "ok")}}});
  auto http = make_client();
  // The empty value is there on purpose: libcurl drops a header written as "Name:" with nothing
  // after it and needs "Name;" to send it empty.
  const HeaderList headers = {{"X-First", "1"}, {"Authorization", "Bearer gl_tovan_abc"}, {"X-Empty", ""}, {"X-Third", "3"}};
  auto response = send_ok(*http, get(server_.url("/path?q=1"), headers));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(read_body(*response, 100).value_or("?"), "ok");

  ASSERT_EQ(server_.requests().size(), 1u);
  const auto request = server_.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/path?q=1");
  EXPECT_EQ(request.header("User-Agent"), "Glimmerton-Tovan/0.3.0-rc.2");
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_FALSE(request.header("Expect"));
  HeaderList own;
  // Picks out the headers this test set and leaves aside those the client adds, such as Host. The
  // comparison then covers values and order.
  std::ranges::copy_if(request.headers, std::back_inserter(own),
                       [](const auto& h) { return h.first.starts_with("X-") || h.first == "Authorization"; });
  EXPECT_EQ(own, headers);
}

TEST_F(CurlHttp, ARequestsOwnAcceptReplacesTheDefaultButTheAgentStaysFixed) {
  server_.enqueue({{{http_response(200, "")}}});
  auto http = make_client();
  auto response = send_ok(*http, get(server_.url("/"), {{"Accept", "text/event-stream"}, {"User-Agent", "other/1.0"}}));
  ASSERT_TRUE(response);
  const auto request = server_.requests().at(0);
  // Counting is needed because a lookup by name would not reveal a second copy on the wire.
  EXPECT_EQ(std::ranges::count_if(request.headers, [](const auto& h) { return h.first == "Accept"; }), 1);
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(std::ranges::count_if(request.headers, [](const auto& h) { return h.first == "User-Agent"; }), 1);
  EXPECT_EQ(request.header("User-Agent"), "Glimmerton-Tovan/0.3.0-rc.2");
}

TEST_F(CurlHttp, SendsMethodAndBodyExactly) {
  const struct {
    std::string method;
    std::string body;
    HeaderList headers;
  } cases[] = {
      {"POST", "{}", {{"Content-Type", "application/json"}}},
      {"POST", "", {}},
      // Large enough that a client would otherwise wait for "100 Continue" first.
      {"POST", std::string(300 * 1024, 'b'), {{"Content-Type", "application/octet-stream"}}},
      {"PUT", "put body", {{"Content-Type", "text/plain"}}},
      {"DELETE", "", {}},
  };
  // One client sends all five requests, so a method, body or header left over from one would show
  // up in the next.
  auto http = make_client();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.method + " " + std::to_string(c.body.size()));
    server_.enqueue({{{http_response(201, "made")}}});
    auto response = send_ok(*http, make_request(c.method, server_.url("/items"), c.headers, c.body));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 201);
    // The server keeps its requests across the loop, so the current one is at the same index as
    // its case.
    const auto request = server_.requests().at(i);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.body, c.body);
    // A case without headers must send no Content-Type at all. Left alone, libcurl would label a
    // POST as form data, which the empty POST would show.
    EXPECT_EQ(request.header("Content-Type"), c.headers.empty() ? std::nullopt : std::optional(c.headers[0].second));
    EXPECT_FALSE(request.header("Expect"));
  }
}

TEST_F(CurlHttp, RefusesHeaderValuesThatWouldForgeLinesWithoutConnecting) {
  auto http = make_client();
  // A CR LF in a value would start a line of its own, here "X-Admin: 1". A line feed in a name
  // does the same, and an empty name gives no valid header line.
  for (const auto& header : HeaderList{{"Authorization", "Bearer x\r\nX-Admin: 1"}, {"X-Bad\nName", "v"}, {"", "v"}}) {
    auto response = checked(*http, get(server_.url("/"), {header}));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), MSG_CONNECTION_FAILED);
  }
  // Shows that the headers are checked before a connection is opened, not after half a request
  // went out.
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(CurlHttp, RedirectsComeBackAsTheyAreAndFailTheCheckedSend) {
  const std::string redirect = http_response(302, "", {{"Location", server_.url("/elsewhere")}});
  server_.enqueue({{{redirect}}});
  // Two answers, one for the plain send and one for the checked send.
  server_.enqueue({{{redirect}}});
  auto http = make_client();

  auto raw = send_ok(*http, get(server_.url("/start")));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status(), 302);
  // The plain send hands over the Location header; acting on it is left to the caller.
  EXPECT_EQ(raw->header("location"), server_.url("/elsewhere"));

  auto judged = checked(*http, get(server_.url("/start")));
  ASSERT_FALSE(judged);
  EXPECT_EQ(judged.error(), "Server returned HTTP 302. Check connection, permissions and balance.");
  const auto requests = server_.requests();
  // Following either redirect would have added a request for /elsewhere.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/start");
}

TEST_F(CurlHttp, StatusesOutsideSuccessGiveTheStatusMessage) {
  auto http = make_client();
  for (const int status : {404, 402, 500, 401}) {
    SCOPED_TRACE(status);
    // The body has a message of its own, which must not find its way into the text the person
    // sees.
    server_.enqueue({{{http_response(status, R"({"error":"no"})")}}});
    auto response = checked(*http, get(server_.url("/api")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), status_message(status));
  }
}

TEST_F(CurlHttp, InterimAnswersAreSkippedAndHeadersAreLookedUpByName) {
  server_.enqueue({{{"HTTP/1.1 100 Continue\r\n\r\n"},
                             {"HTTP/1.1 103 Early Hints\r\nX-Early: 1\r\n\r\n"},
                             {"HTTP/1.1 201 Created\r\nX-Repeated: a\r\nx-repeated: b\r\nContent-Type:  text/plain \r\n"
                              "Content-Length: 4\r\n\r\ndone"}}});
  auto http = make_client();
  auto response = send_ok(*http, get(server_.url("/")));
  ASSERT_TRUE(response);
  // The status is that of the final answer, not 100 or 103.
  EXPECT_EQ(response->status(), 201);
  // Headers of an interim answer must be dropped when the next one begins, or they would pass for
  // the final answer's.
  EXPECT_FALSE(response->header("X-Early"));
  // Names match in any case, and of two headers with the same name the later value wins: "b", not
  // "a".
  EXPECT_EQ(response->header("X-REPEATED"), "b");
  // The spaces around the value on the wire are not part of it.
  EXPECT_EQ(response->header("content-type"), "text/plain");
  EXPECT_EQ(read_body(*response, 10).value_or("?"), "done");
}

// A bound socket that does not listen: connecting to its port is refused while it is held.
struct RefusingPort {
  // Leaves sin_port at zero, so the system picks a free port, and getsockname then tells which
  // one. If any step fails, the url stays empty for the test to check.
  RefusingPort() : bound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the size it used.
    socklen_t length = sizeof address;
    if (bound && ::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
      url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  UniqueFd bound;
  std::string url;  // empty when the socket could not be bound
};

TEST_F(CurlHttp, ARefusedConnectionGivesTheConnectionMessage) {
  const RefusingPort refusing;
  ASSERT_FALSE(refusing.url.empty());
  auto http = make_client();
  auto response = checked(*http, get(refusing.url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "Connection failed. The request may have run; do not resend a paid request blindly.");
}

// Each failure keeps whether any of the request went out, and curl's account of it, for the
// log; the person's message above does not change.
TEST_F(CurlHttp, AFailureKeepsWhetherTheRequestWentOutAndCurlsCause) {
  const RefusingPort refusing;
  ASSERT_FALSE(refusing.url.empty());

  const struct {
    const char* name;
    HttpRequest request;
    // Empty for a request that should not reach the server. A script queued for it would stay
    // there and answer a later case instead.
    std::optional<testing::RawScript> served;
    BodyError::Kind kind;
    BodyError::Reach reach;
    const char* detail;
  } cases[] = {
      {"refused", get(refusing.url), std::nullopt, BodyError::Transport, BodyError::Reach::NothingSent, "curl 7: "},
      {"forged header", get(server_.url("/"), {{"X-Bad", "a\r\nb"}}), std::nullopt, BodyError::Transport,
       BodyError::Reach::NothingSent, "configure: "},
      {"no status line", get(server_.url("/slow")), testing::RawScript{{}, RawEnding::Hold}, BodyError::TimedOut,
       BodyError::Reach::MayHaveRun, "(the request may have run)"},
      {"closed after the request", get(server_.url("/gone")), testing::RawScript{{}, RawEnding::Close}, BodyError::Transport,
       BodyError::Reach::MayHaveRun, "curl 52: "},
  };
  // Short, because the held case ends only when the time-out fires.
  auto http = make_client(300ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.served) server_.enqueue(*c.served);
    auto response = http->send(c.request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, c.kind);
    // NothingSent means that a resend cannot run the request twice. Once the request has gone out,
    // silence and a closed connection both leave that open.
    EXPECT_EQ(response.error().reach, c.reach);
    // Looks for a part only, as the rest of the text is libcurl's wording. Its code 7 is a failed
    // connect and 52 an empty reply.
    EXPECT_NE(response.error().detail.find(c.detail), std::string::npos) << response.error().detail;
  }
}

TEST_F(CurlHttp, OnlyWebUrlsAreFetched) {
  auto http = make_client();
  // libcurl itself can read local files and speak FTP, so the client has to limit the schemes; the
  // last entry is no URL at all.
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url"}) {
    SCOPED_TRACE(url);
    auto response = checked(*http, get(url));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), MSG_CONNECTION_FAILED);
  }
}

TEST_F(CurlHttp, NoStatusLineBeforeTheTimeOutIsAConnectionFailure) {
  // Silence, a status line cut off in the middle, and an interim answer with no final one after
  // it. None of them counts as an answer.
  const std::vector<RawStep> openings[] = {{}, {{"HTTP/1.1 20"}}, {{"HTTP/1.1 100 Continue\r\n\r\n"}}};
  auto http = make_client(300ms);
  for (const auto& steps : openings) {
    // The first opening has no steps, so steps[0] must not be touched for it.
    SCOPED_TRACE(steps.empty() ? "" : steps[0].bytes);
    // Hold keeps the connection open, which leaves the time-out as the only way for the request to
    // end.
    server_.enqueue({steps, RawEnding::Hold});
    auto response = checked(*http, get(server_.url("/slow")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), MSG_CONNECTION_FAILED);
  }
}

TEST_F(CurlHttp, TheTimeOutAlsoCoversTheBody) {
  auto http = make_client(500ms);
  // Promises 100 bytes and sends 10, so the client has to go on waiting for the other 90.
  const std::string head_and_part = http_head(200, {{"Content-Length", "100"}}) + "0123456789";

  server_.enqueue({{{head_and_part}}, RawEnding::Hold});
  auto streamed = send_ok(*http, get(server_.url("/body")));
  ASSERT_TRUE(streamed);
  const auto drained = drain(*streamed);
  // Streaming hands over what came before the time-out. read_body further down gives the error
  // alone, so a partial body cannot be taken for a whole one.
  EXPECT_EQ(drained.joined(), "0123456789");
  EXPECT_EQ(drained.error, BodyError::TimedOut);

  server_.enqueue({{{head_and_part}}, RawEnding::Hold});
  auto whole = send_ok(*http, get(server_.url("/body")));
  ASSERT_TRUE(whole);
  auto body = read_body(*whole, 1000);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), BodyError::TimedOut);
}

TEST_F(CurlHttp, HeadersAndEachChunkArriveWhileTheRestIsPending) {
  // Every later step waits for the test: a client that waited for more than what was
  // sent would leave the server at a gate until it times out.
  server_.enqueue({{{http_head(200, {{"Transfer-Encoding", "chunked"}})},
                             gated("5\r\nfirst\r\n"),
                             gated("6\r\nsecond\r\n0\r\n\r\n")}});
  auto http = make_client();
  auto response = send_ok(*http, get(server_.url("/stream")));
  ASSERT_TRUE(response);
  // Nothing has been released yet, so the status must come from the headers alone.
  EXPECT_EQ(response->status(), 200);

  server_.release();
  auto first = response->next_chunk();
  // Checks both layers: the read did not fail, and it is not the end of the body.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "first");

  server_.release();
  const auto rest = drain(*response);
  EXPECT_FALSE(rest.error);
  EXPECT_EQ(rest.joined(), "second");
  // A timed-out gate would mean that the client held back a chunk it already had.
  EXPECT_EQ(server_.gate_timeouts(), 0);
}

TEST_F(CurlHttp, ABrokenBodyIsATransportError) {
  // Ten bytes arrive in each case, but the announced length is not reached or the closing zero
  // chunk is missing. An orderly close must therefore count as broken just like a reset.
  const struct {
    std::string name;
    std::string bytes;
    RawEnding ending;
  } cases[] = {
      {"short, reset", http_head(200, {{"Content-Length", "100"}}) + "0123456789", RawEnding::Cut},
      {"short, closed", http_head(200, {{"Content-Length", "100"}}) + "0123456789", RawEnding::Close},
      {"chunked, reset", http_head(200, {{"Transfer-Encoding", "chunked"}}) + "a\r\n0123456789\r\n", RawEnding::Cut},
      {"chunked, closed", http_head(200, {{"Transfer-Encoding", "chunked"}}) + "a\r\n0123456789\r\n", RawEnding::Close},
  };
  auto http = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue({{{c.bytes}}, c.ending});
    auto response = send_ok(*http, get(server_.url("/cut")));
    // The headers came through whole, so sending succeeds; the break shows only while the body is
    // read.
    ASSERT_TRUE(response);
    auto body = read_body(*response, 1000);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), BodyError::Transport);
  }
}

TEST_F(CurlHttp, ReadBodyTakesExactlyTheLimitAndNoMore) {
  const std::string body(1000, 'x');
  auto http = make_client();
  // With 1000 bytes sent, a limit of 1000 passes and 999 fails. The longer body gives an error and
  // is not cut to fit.
  for (const auto& [max, ok] : {std::pair{std::size_t{1000}, true}, std::pair{std::size_t{999}, false}}) {
    SCOPED_TRACE(max);
    server_.enqueue({{{http_response(200, body)}}});
    auto response = send_ok(*http, get(server_.url("/limit")));
    ASSERT_TRUE(response);
    auto read = read_body(*response, max);
    EXPECT_EQ(read.has_value(), ok);
    if (ok) {
      EXPECT_EQ(*read, body);
    } else {
      EXPECT_EQ(read.error(), BodyError::Transport);
    }
  }
}

TEST_F(CurlHttp, ALargeStreamedBodyArrivesIntactInBoundedChunks) {
  std::string body(8 * 1024 * 1024 + 17, '\0');
  // The letters repeat every 26 bytes, and i / 4096 shifts them by one from block to block. Byte
  // 4096 is thus 'v' where it would otherwise be 'u', so most lost or swapped blocks change the
  // text.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  // Chunked encoding of uneven pieces, sent in steps cut at unrelated places.
  std::string wire = http_head(200, {{"Transfer-Encoding", "chunked"}});
  // Sizes run 1, 4, 13, 40, 121 and so on, up to 70001 at most. The offset moves on by the old
  // piece before the next size is worked out.
  for (std::size_t offset = 0, piece = 1; offset < body.size(); offset += piece, piece = piece * 3 % 70001 + 1) {
    const std::size_t n = std::min(piece, body.size() - offset);
    char size_line[32];
    // Chunk sizes are written in hex: a piece of 13 bytes starts with "d".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
    wire += size_line;
    wire.append(body, offset, n);
    wire += "\r\n";
  }
  wire += "0\r\n\r\n";
  std::vector<RawStep> steps;
  // Steps of 1, 8, 43, 218 and so on ignore the chunk borders, so a cut can fall inside a size
  // line or between CR and LF. substr shortens the last step by itself.
  for (std::size_t offset = 0, step = 1; offset < wire.size(); offset += step, step = step * 5 % 900001 + 3) {
    steps.push_back({wire.substr(offset, step)});
  }
  server_.enqueue({std::move(steps)});

  auto http = make_client();
  auto response = send_ok(*http, get(server_.url("/large")));
  ASSERT_TRUE(response);
  const auto drained = drain(*response);
  EXPECT_FALSE(drained.error);
  // Compares inside EXPECT_TRUE, since EXPECT_EQ would print both bodies of 8 MiB on a mismatch.
  EXPECT_TRUE(drained.joined() == body) << "received " << drained.joined().size() << " of " << body.size();
  // A single chunk would mean that the whole body had been collected before it was handed over.
  EXPECT_GT(drained.chunks.size(), 1u);
  const auto largest = std::ranges::max(drained.chunks, {}, &std::string::size).size();
  // No chunk may exceed 1 MiB, so a caller's memory use does not grow with the size of the body.
  EXPECT_LE(largest, 1024u * 1024u);
}

}  // namespace
}  // namespace glimmerton
