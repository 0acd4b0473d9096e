// TempDir: a fresh private directory under the system's temporary folder, removed with
// everything in it when the fixture goes away.
#pragma once

#include <filesystem>
#include <string>

namespace glimmerton::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file (created or truncated) with the given mode.
void write_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0600);
std::string read_file(const std::filesystem::path& path);
unsigned file_mode(const std::filesystem::path& path);  // permission bits, not following links

}  // namespace glimmerton::testing
