// The HTTP seam on libcurl. Every client carries the application's fixed settings: the
// product's User-Agent, no redirects (a 3xx comes back as it is), one total time-out from
// the start of a request until its body has been read to the end, Accept "*/*" unless the
// request sets its own, the system's TLS trust and no client certificate.
//
// A response is handed back as soon as its status line and headers are in; its body is
// then pulled chunk by chunk as it arrives (one curl multi handle driving one easy handle),
// never buffered whole. Only http and https URLs are fetched.
//
// Thread-compatible: a client and each response it gives are used by one thread at a time;
// different clients may be used on different threads at once. The factory is thread-safe.
#pragma once

#include <memory>

#include "connection/http.hpp"

namespace glimmerton {

class CurlHttpClientFactory : public HttpClientFactory {
 public:
  // Nothing when libcurl could not be initialised.
  std::unique_ptr<HttpClient> make(const HttpSettings& settings) override;
};

}  // namespace glimmerton
