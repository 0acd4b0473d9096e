// Start at login: this program's entry in the XDG autostart folder
// ($XDG_CONFIG_HOME/autostart/io.glimmerton.tovan.desktop). The file is the state; an
// enabled entry that starts another path (the program was moved or reinstalled) is
// rewritten for this one at start.
//
// Plain file work, on the main thread (the entry is a few hundred bytes).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/file_io.hpp"
#include "support/result.hpp"

namespace glimmerton {

class Autostart {
 public:
  Autostart(std::filesystem::path entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}
  // The entry in the user's autostart folder, for the running executable.
  static Autostart for_this_program();

  bool enabled() const;
  Status<> set_enabled(bool enabled);
  // At start: an enabled entry that starts another path now starts this one.
  Status<> repoint();

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::optional<std::string> read_entry() const;
  Status<> write();

  std::filesystem::path entry_;
  std::filesystem::path executable_;
  mutable std::optional<SmallFileError> reported_;  // what stands at the path, told once
};

}  // namespace glimmerton
