#include "platform/shell/autostart.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "app/app_context.hpp"
#include "app/autostart_entry.hpp"
#include "support/file_io.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton {

namespace {

constexpr std::size_t MAX_ENTRY_BYTES = 64 * 1024;
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

std::filesystem::path running_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // A program replaced while it runs (a package upgrade) reads as "<path> (deleted)"; the
  // entry starts the path, where the new program now is.
  const std::string& text = self.native();
  if (text.ends_with(DELETED_SUFFIX)) self = text.substr(0, text.size() - DELETED_SUFFIX.size());
  return self;
}

}  // namespace

Autostart Autostart::for_this_program() {
  const std::filesystem::path folder = std::filesystem::path(g_get_user_config_dir()) / "autostart";
  return Autostart(folder / (std::string(BUNDLE_IDENTIFIER) + ".desktop"), running_executable());
}

// The entry's text, or nothing when there is none. Anything at the path that is not a
// small plain file counts as no entry, and is reported once for as long as it stays.
std::optional<std::string> Autostart::read_entry() const {
  auto text = read_small_regular_file(entry_, MAX_ENTRY_BYTES);
  if (text) {
    reported_.reset();
    return std::move(*text);
  }
  if (text.error() != SmallFileError::Absent && reported_ != text.error())
    std::fprintf(stderr, "Start at login: %s %s; it counts as absent\n", entry_.c_str(), describe(text.error()));
  reported_ = text.error() == SmallFileError::Absent ? std::nullopt : std::optional(text.error());
  return std::nullopt;
}

bool Autostart::enabled() const {
  const auto text = read_entry();
  return text && read_autostart_entry(*text).enabled;
}

Status<> Autostart::set_enabled(bool enabled) {
  if (enabled) return write();
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return fail("could not remove " + entry_.string());
  return {};
}

Status<> Autostart::repoint() {
  const auto text = read_entry();
  if (!text) return {};
  const AutostartEntry entry = read_autostart_entry(*text);
  if (!entry.enabled) return {};
  auto exec = desktop_exec_value(executable_);
  if (!exec) return fail(exec.error());
  if (entry.exec == *exec) return {};
  return write();
}

// Written beside the entry and renamed over it, so that a login never reads half an entry.
Status<> Autostart::write() {
  auto text = autostart_entry_text(executable_);
  if (!text) return fail(text.error());
  const std::filesystem::path folder = entry_.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("could not create " + folder.string());
  std::string temporary = (folder / ".io.glimmerton.tovan.desktop.XXXXXX").string();
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return fail("could not write " + entry_.string());
  const bool written = ::fchmod(fd.get(), 0644) == 0 && write_all(fd.get(), *text) && ::fsync(fd.get()) == 0;
  fd = UniqueFd();
  if (!written || ::rename(temporary.c_str(), entry_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return fail("could not write " + entry_.string());
  }
  if (!sync_directory(folder)) return fail("could not write " + entry_.string());
  return {};
}

}  // namespace glimmerton
