// Reading a small file of the person's: only a plain file is read, and nothing placed at
// the path (a FIFO with no writer, a device, a link) can block the reader or be followed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/file_io.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton {
namespace {

using testing::TempDir;

TEST(SmallRegularFile, ReadsOnlyAPlainFileOfBoundedSize) {
  TempDir dir;
  testing::write_file(dir / "plain", "[1,2]");
  testing::write_file(dir / "at-limit", std::string(16, 'x'));
  testing::write_file(dir / "too-large", std::string(17, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "plain", dir / "link");
  std::filesystem::create_symlink("/dev/zero", dir / "device-link");
  const struct {
    std::filesystem::path path;
    std::optional<std::string> text;
    SmallFileError error = SmallFileError::Absent;
  } cases[] = {
      {dir / "plain", "[1,2]"},
      {dir / "at-limit", std::string(16, 'x')},
      {dir / "too-large", std::nullopt, SmallFileError::TooLarge},
      {dir / "missing", std::nullopt, SmallFileError::Absent},
      {dir / "plain" / "below", std::nullopt, SmallFileError::Absent},
      {dir / "fifo", std::nullopt, SmallFileError::NotRegularFile},
      {dir / "folder", std::nullopt, SmallFileError::NotRegularFile},
      {dir / "link", std::nullopt, SmallFileError::NotRegularFile},
      {dir / "device-link", std::nullopt, SmallFileError::NotRegularFile},
      {"/dev/zero", std::nullopt, SmallFileError::NotRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto read = read_small_regular_file(c.path, 16);
    if (c.text) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, *c.text);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace glimmerton
