// EventChannel: a one-way stream of JSON values from one command to one front-end
// callback (chat events), delivered in send order.
#pragma once

#include "support/strict_json.hpp"

namespace glimmerton {

// send() is thread-safe and never fails; a closed far end drops the values.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  virtual void send(const json& value) = 0;
};

}  // namespace glimmerton
