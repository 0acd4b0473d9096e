#include "platform/shell/autostart.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The entry's text, or nothing when there is none (or it is no plain file of ours to read).
std::optional<std::string> read_entry(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto text = read_up_to(fd.get(), MAX_ENTRY_BYTES + 1);
  if (!text || text->size() > MAX_ENTRY_BYTES) return std::nullopt;
  return std::move(*text);
}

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

bool Autostart::enabled() const {
  const auto text = read_entry(entry_);
  return text && read_autostart_entry(*text).enabled;
}

Status<> Autostart::set_enabled(bool enabled) {
  if (enabled) return write();
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return fail("could not remove " + entry_.string());
  return {};
}

Status<> Autostart::repoint() {
  const auto text = read_entry(entry_);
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
