// A project folder shared by the adapter fuzz targets: created once per fuzzing process
// with a subdirectory and symbolic links in and out, removed at exit. Inputs name it
// through the placeholder "@PROJECT@", so that seeds can point "cwd" inside it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "claude_adapter/adapter.hpp"
#include "support/strict_json.hpp"

namespace glimmerton::fuzzing {

class FuzzProject {
 public:
  FuzzProject() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "glimmerton-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ::abort();
    base_ = fs::canonical(pattern);
    root_ = base_ / "project";
    fs::create_directories(root_ / "src" / "deep");
    fs::create_directory(base_ / "project-old");
    fs::create_directory_symlink(root_ / "src", base_ / "into");
    fs::create_directory_symlink(base_ / "project-old", root_ / "escape");
    Identity::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    auto made = Adapter::create(root_, Identity(key), "unknown");
    if (!made) ::abort();
    adapter_.emplace(std::move(*made));
  }
  ~FuzzProject() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  const Adapter& adapter() const { return *adapter_; }

  // The input with every "@PROJECT@" replaced by the project folder's path.
  std::string expand(std::string_view input) const {
    constexpr std::string_view PLACEHOLDER = "@PROJECT@";
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
      if (input.substr(i, PLACEHOLDER.size()) == PLACEHOLDER) {
        out += root_.string();
        i += PLACEHOLDER.size();
      } else {
        out += input[i++];
      }
    }
    return out;
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
  std::optional<Adapter> adapter_;
};

inline const FuzzProject& project() {
  static const FuzzProject instance;
  return instance;
}

// Every event the adapter gives must be valid and survive its stored form unchanged.
inline void check_event(const Event& event) {
  if (!event.validate()) __builtin_trap();
  const auto value = parse_strict(to_json_text(event));
  if (!value) __builtin_trap();
  const auto back = event_from_json(*value);
  if (!back || !(*back == event)) __builtin_trap();
}

}  // namespace glimmerton::fuzzing
