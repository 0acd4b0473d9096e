// EventChannel: a one-way stream of JSON values from one command to one front-end
// callback (chat events), delivered in send order.
#pragma once

#include <string_view>

#include "support/strict_json.hpp"

namespace glimmerton {

// send() is thread-safe and never fails; a closed far end drops the values.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  virtual void send(const json& value) = 0;
  // One value given as its JSON text, already known to be exactly one JSON value (a
  // relayed stream event). Channels that carry text onward override this to pass it on
  // unchanged without building a document; by default it is parsed and sent.
  virtual void send_text(std::string_view json_text) {
    if (auto value = parse_lenient(json_text)) send(*value);
  }
};

}  // namespace glimmerton
