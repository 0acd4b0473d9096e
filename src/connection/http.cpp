#include "connection/http.hpp"

namespace glimmerton {

Result<std::string, BodyError> read_body(HttpResponse& response, std::size_t max_bytes) {
  std::string body;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail_with(chunk.error());
    if (!*chunk) return body;
    // Stop at the first chunk that goes over: nothing more is read from the peer.
    if ((*chunk)->size() > max_bytes - body.size()) return fail_with(BodyError::Transport);
    if (body.empty()) {
      body = std::move(**chunk);
    } else {
      body += **chunk;
    }
  }
}

}  // namespace glimmerton
