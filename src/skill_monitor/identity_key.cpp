// identity.key: the project's random 32-byte key, created once and never rewritten.
#include <sys/stat.h>

#include <cstring>

#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/crypto.hpp"
#include "support/file_io.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

Result<Identity::Key> identity(const fs::path& journal_directory) {
  const fs::path path = journal_directory / IDENTITY_KEY_FILE;
  Identity::Key key{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (!random_bytes(key)) return fail(MSG_PRIVATE_DATA);
    auto written = write_private(
        path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (!written) return fail(written.error());
  }
  // Always use what is on disk: a concurrent first run may have renamed its key last.
  if (auto checked = regular(path); !checked) return fail(checked.error());
  auto file = open_regular(path);
  if (!file) return fail(file.error());
  if ((file->status.st_mode & 077) != 0) return fail(MSG_UNSAFE_KEY);
  auto bytes = read_up_to(file->fd.get(), key.size() + 1);
  if (!bytes) return fail(MSG_PRIVATE_DATA);
  if (bytes->size() != key.size()) return fail(MSG_INVALID_KEY);
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

}  // namespace glimmerton
