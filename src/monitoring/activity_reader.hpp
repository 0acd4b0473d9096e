// What hook mode recorded for one project, read as a guest in its journal: the store is
// opened read-only (never created, never a write lock, a short read transaction), the
// spool's queue.json is counted without taking the spool's lock, and a missing journal,
// store or queue reads as empty without anything being created. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace glimmerton {

inline constexpr std::size_t DEFAULT_RECENT_EVENTS = 50;
inline constexpr std::size_t MAX_RECENT_EVENTS = 500;

struct SkillSummary {
  std::string skill;
  std::uint64_t invoked = 0;
  std::uint64_t failed = 0;
  std::uint64_t passed = 0;
  std::uint64_t outcome_failed = 0;
  std::int64_t last_ms = 0;
};

struct RecentEvent {
  std::int64_t received_ms = 0;
  std::string activity;
  std::optional<std::string> skill;
  std::string evidence;
  std::string session;  // the first 8 hex digits of the derived session ID
};

struct ProjectActivity {
  std::uint64_t stored = 0;
  std::uint64_t evicted = 0;
  std::uint64_t spooled = 0;
  std::vector<SkillSummary> skills;  // by skill name
  std::vector<RecentEvent> recent;   // newest first
};

Result<ProjectActivity> read_activity(const std::filesystem::path& journal_directory, std::size_t recent_limit);

}  // namespace glimmerton
