// Adapter: turns a coding agent's hook input or a skill's own report into at most one
// validated Event, confined to one project folder, with every outside identifier
// replaced by a keyed pseudonym. An Adapter does not change after creation; its
// operations may run from several threads at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "telemetry_core/event.hpp"
#include "telemetry_core/identity.hpp"

namespace glimmerton {

enum class AdapterError { TooLarge, InvalidInput, OutsideProject, Io };

constexpr std::size_t MAX_HOOK_INPUT = 262144;

// Reads the stream to its end, never more than MAX_HOOK_INPUT + 1 bytes.
Result<std::string, AdapterError> bounded_input(int fd);

// The canonical absolute form of a path, following every symbolic link: the form in which
// a project folder and a working directory are compared.
Result<std::filesystem::path, AdapterError> canonical_path(std::string_view path);

struct ScopedIds {
  std::string project_id;
  std::string session_id;
};

class Adapter {
 public:
  static Result<Adapter, AdapterError> create(const std::filesystem::path& project_folder,
                                              const Identity& identity,
                                              std::string source_version);

  Result<ScopedIds, AdapterError> scope(std::string_view cwd, std::string_view session_id) const;

  // Nothing when the hook event or tool is not one that is recorded.
  Result<std::optional<Event>, AdapterError> observe(std::string_view input,
                                                     std::int64_t received_ms) const;
  Result<Event, AdapterError> report(std::string_view input, std::int64_t received_ms) const;

 private:
  Adapter(std::filesystem::path root, Identity identity, std::string source_version)
      : root_(std::move(root)), identity_(identity), source_version_(std::move(source_version)) {}

  std::filesystem::path root_;
  Identity identity_;
  std::string source_version_;
};

}  // namespace glimmerton
