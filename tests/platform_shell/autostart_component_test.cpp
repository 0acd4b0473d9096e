// Start at login on real files, checked by the desktop's own validator
// (desktop-file-validate, Debian's desktop-file-utils).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/autostart_entry.hpp"
#include "platform/shell/autostart.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton {
namespace {

using testing::TempDir;

// Hands back the output along with the exit status, because the caller also rejects a run that
// exits with 0 but prints a remark.
testing::ProcessResult validate(const std::filesystem::path& entry) {
  return testing::run_process({"/usr/bin/desktop-file-validate", entry.string()});
}

TEST(Autostart, WritesAValidEntryAndRemovesIt) {
  // The second path holds spaces, quotes, a dollar sign, a percent sign, a backslash and a
  // backtick, which the Exec key needs quoted or escaped; a percent sign would otherwise start a
  // field code.
  for (const std::string program : {"/usr/bin/glimmerton-tovan", "/opt/My Apps/it's $HOME \"x\"/100% \\tovan`"}) {
    SCOPED_TRACE(program);
    TempDir dir;
    // Nothing here creates "config" or "autostart", so set_enabled(true) has to make the parent
    // folders itself.
    const auto entry = dir.path() / "config" / "autostart" / "io.glimmerton.tovan.desktop";
    Autostart autostart(entry, program);
    EXPECT_FALSE(autostart.enabled());
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_TRUE(autostart.enabled());
    const auto checked = validate(entry);
    EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "");
    EXPECT_EQ(testing::file_mode(entry), 0644u);
    // Compares the escaped Exec value, not the raw program path, so escaping has to survive the
    // trip through the file.
    EXPECT_EQ(read_autostart_entry(testing::read_file(entry)).exec, desktop_exec_value(program).value());
    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_TRUE(autostart.set_enabled(false)) << "removing what is not there is no failure";
    // The folder itself has to outlive the entry, since directory_iterator throws on a missing
    // path; a temporary file left by the write would make the count nonzero.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 0) << "no leftovers";
  }
}

TEST(Autostart, RepointsAnEnabledEntryThatStartsAnotherPath) {
  TempDir dir;
  const auto entry = dir / "io.glimmerton.tovan.desktop";
  // Only an entry that is on and names another path is rewritten. "Hidden=true" means switched
  // off, so the old path stays; the last entry already has the right path, and its extra "# mine"
  // line would vanish if it were written again.
  const struct {
    std::string written;
    bool rewritten;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nName=Glimmerton\nExec=/old/place/glimmerton-tovan\n", true},
      {"[Desktop Entry]\nType=Application\nName=Glimmerton\nExec=/old/place/glimmerton-tovan\nHidden=true\n", false},
      {*autostart_entry_text("/new/place/glimmerton-tovan") + "# mine\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    testing::write_file(entry, c.written, 0644);
    Autostart autostart(entry, "/new/place/glimmerton-tovan");
    ASSERT_TRUE(autostart.repoint());
    // A rewrite replaces the whole text with a freshly generated entry, not just the Exec line.
    if (c.rewritten) EXPECT_EQ(testing::read_file(entry), *autostart_entry_text("/new/place/glimmerton-tovan"));
    else EXPECT_EQ(testing::read_file(entry), c.written);
  }
  std::filesystem::remove(entry);
  ASSERT_TRUE(Autostart(entry, "/new/place/glimmerton-tovan").repoint());
  EXPECT_FALSE(std::filesystem::exists(entry)) << "no entry stays no entry";
}

TEST(Autostart, NeverWritesThroughALink) {
  TempDir dir;
  const auto target = dir / "elsewhere";
  // The target names an old path, so following the link in repoint() would give it a reason to
  // write; the last check shows that neither repoint() nor set_enabled(true) changed it.
  testing::write_file(target, "[Desktop Entry]\nExec=/old/x\n", 0644);
  const auto entry = dir / "io.glimmerton.tovan.desktop";
  std::filesystem::create_symlink(target, entry);
  Autostart autostart(entry, "/new/x");
  EXPECT_FALSE(autostart.enabled()) << "a link is not read as our entry";
  ASSERT_TRUE(autostart.repoint());
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_FALSE(std::filesystem::is_symlink(entry));
  EXPECT_EQ(testing::read_file(target), "[Desktop Entry]\nExec=/old/x\n");
}

// A FIFO with no writer at the entry once froze the app at start; anything that is not a
// plain file now counts as no entry, and turning start at login on replaces it.
TEST(Autostart, AnythingButAPlainFileCountsAsNoEntry) {
  TempDir dir;
  const auto entry = dir / "io.glimmerton.tovan.desktop";
  // A valid entry for another path: in the oversized case, where 70000 characters follow it, size
  // is the only reason not to read it as enabled.
  const auto enabled_text = *autostart_entry_text("/old/x");
  const struct {
    const char* what;
    void (*make)(const std::filesystem::path&, const std::string&);
  } cases[] = {
      {"a FIFO", [](const auto& path, const auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a folder", [](const auto& path, const auto&) { std::filesystem::create_directory(path); }},
      {"a link to a device", [](const auto& path, const auto&) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"an entry larger than any of ours",
       [](const auto& path, const auto& text) { testing::write_file(path, text + std::string(70000, '#'), 0644); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(entry, enabled_text);
    Autostart autostart(entry, "/new/x");
    EXPECT_FALSE(autostart.enabled());
    EXPECT_TRUE(autostart.repoint()) << "nothing to point anew";
    // The folder case ends with the two checks above. is_directory follows links, but /dev/zero is
    // no folder, so the link case goes on.
    if (!std::filesystem::is_directory(entry)) {
      ASSERT_TRUE(autostart.set_enabled(true));
      EXPECT_TRUE(autostart.enabled());
      // symlink_status looks at the entry itself, so a link to a plain file would not pass.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)));
    }
    // The cases share one path, and a leftover would make the next make() fail; remove_all also
    // takes the folder and removes a link without touching its target.
    std::filesystem::remove_all(entry);
  }
}

}  // namespace
}  // namespace glimmerton
