// Well-formed events for the telemetry_core tests, built from a small seed so that cases
// stay short and distinct.
#pragma once

#include <cstdio>
#include <string>

#include "telemetry_core/event.hpp"

namespace glimmerton::testing {

// 64 lowercase hexadecimal digits, distinct per n.
inline std::string hex_id(unsigned n) {
  char buffer[65];
  std::snprintf(buffer, sizeof buffer, "%064x", n);
  return buffer;
}

// A valid event of the given activity: invocation fields and evidence follow the activity.
inline Event sample_event(unsigned n, std::int64_t received_ms, Activity activity = Invoked{}) {
  Event event;
  event.event_id = hex_id(n);
  event.project_id = hex_id(0xAAAA);
  event.session_id = hex_id(0xBBBB);
  if (activity.index() < FIRST_SESSION_ACTIVITY) {
    event.invocation_id = hex_id(0xCCCC);
    event.skill = "level-balancer";
  }
  event.source_version = "unknown";
  event.received_ms = received_ms;
  const bool reported = std::holds_alternative<StageReported>(activity) ||
                        std::holds_alternative<OutcomeReported>(activity);
  event.evidence = reported ? Evidence::Reported : Evidence::Observed;
  event.activity = activity;
  return event;
}

}  // namespace glimmerton::testing
