#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "claude_adapter/adapter_fixture.hpp"

namespace glimmerton {
namespace {

namespace fs = std::filesystem;
using testing::AdapterTest;
using testing::ExpectedIds;
using testing::TempDir;
using testing::write_file;

TEST_F(AdapterTest, CreateNeedsAnExistingDirectoryAndAValidSourceVersion) {
  write_file(dir_ / "plain-file", "x");
  const struct {
    fs::path folder;
    std::string version;
    std::optional<AdapterError> error;
  } cases[] = {
      {root_, "unknown", std::nullopt},
      {root_, "0.3.0-rc.2", std::nullopt},
      {dir_ / "into-project", "unknown", std::nullopt},
      {dir_ / "missing", "unknown", AdapterError::Io},
      {dir_ / "plain-file", "unknown", AdapterError::InvalidInput},
      {root_, "", AdapterError::InvalidInput},
      {root_, "0.3 beta", AdapterError::InvalidInput},
      {fs::path(root_.string() + std::string("\0/x", 3)), "unknown", AdapterError::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + " " + c.version);
    const auto adapter = Adapter::create(c.folder, identity_, c.version);
    if (c.error) {
      ASSERT_FALSE(adapter);
      EXPECT_EQ(adapter.error(), *c.error);
    } else {
      EXPECT_TRUE(adapter);
    }
  }
}

TEST_F(AdapterTest, ScopeDerivesIdsFromTheCanonicalRoot) {
  const auto ids = expected("session-1");
  // Created through a symbolic link: the root is still the real folder.
  const auto through_link = Adapter::create(dir_ / "into-project" / "..", identity_, "unknown");
  ASSERT_TRUE(through_link);
  const auto from_link = through_link->scope(cwd("src"), "session-1");
  ASSERT_TRUE(from_link);
  EXPECT_EQ(from_link->project_id, ids.project);
  EXPECT_EQ(from_link->session_id, ids.session);

  const auto direct = adapter().scope(cwd(), "session-1");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->project_id, ids.project);
  EXPECT_EQ(direct->session_id, ids.session);
  EXPECT_NE(adapter().scope(cwd(), "session-2")->session_id, ids.session);
}

TEST_F(AdapterTest, ScopeSessionIdBounds) {
  const Adapter a = adapter();
  for (const std::size_t length : {std::size_t{1}, std::size_t{256}}) {
    EXPECT_TRUE(a.scope(cwd(), std::string(length, 's'))) << length;
  }
  for (const std::size_t length : {std::size_t{0}, std::size_t{257}}) {
    const auto scoped = a.scope(cwd(), std::string(length, 's'));
    ASSERT_FALSE(scoped) << length;
    EXPECT_EQ(scoped.error(), AdapterError::InvalidInput);
  }
  // The session ID is checked before the directory is looked at.
  const auto both_bad = a.scope(cwd("missing"), "");
  ASSERT_FALSE(both_bad);
  EXPECT_EQ(both_bad.error(), AdapterError::InvalidInput);
}

TEST_F(AdapterTest, FilesystemRootAsProjectHoldsEveryDirectory) {
  const auto everything = Adapter::create("/", identity_, "unknown");
  ASSERT_TRUE(everything);
  EXPECT_TRUE(everything->scope(cwd("src"), "s"));
  EXPECT_TRUE(everything->scope("/", "s"));
}

TEST(AdapterScope, ARootThatIsNotUtf8IsHashedWithReplacementCharacters) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "caf\xe9-\xff";
  fs::create_directory(root);
  const Identity identity(testing::counting_key());
  const auto adapter = Adapter::create(root, identity, "unknown");
  ASSERT_TRUE(adapter);
  const auto scoped = adapter->scope(root.string(), "s");
  ASSERT_TRUE(scoped);
  const std::string lossy = fs::canonical(dir.path()).string() + "/caf\xEF\xBF\xBD-\xEF\xBF\xBD";
  EXPECT_EQ(scoped->project_id, identity.id("project", {lossy}));
  EXPECT_NE(scoped->project_id, identity.id("project", {root.string()}));
}

// bounded_input reads real descriptors: files, pipes fed in pieces, and failing ones.
TEST(BoundedInput, ReadsToTheEndWithinTheLimit) {
  TempDir dir;
  const struct {
    std::size_t size;
    std::optional<AdapterError> error;
  } cases[] = {{0, std::nullopt}, {1, std::nullopt}, {MAX_HOOK_INPUT, std::nullopt},
               {MAX_HOOK_INPUT + 1, AdapterError::TooLarge}, {3 * MAX_HOOK_INPUT, AdapterError::TooLarge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 4097) bytes[i] = static_cast<char>(i % 251);
    write_file(dir / "input", bytes);
    const int fd = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto read = bounded_input(fd);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.error);
      // The rest of the stream is left unread.
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(MAX_HOOK_INPUT + 1));
    } else {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, bytes);
    }
    ::close(fd);
  }
}

TEST(BoundedInput, CollectsAPipeWrittenInSmallPieces) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string message = "{\"hook_event_name\":\"SessionStart\"}";
  std::thread writer([&] {
    for (char c : message) {
      if (::write(fds[1], &c, 1) != 1) break;
    }
    ::close(fds[1]);
  });
  const auto read = bounded_input(fds[0]);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, message);
}

TEST(BoundedInput, ReadErrorsAreIo) {
  TempDir dir;
  const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const auto from_directory = bounded_input(directory);  // EISDIR
  ::close(directory);
  ASSERT_FALSE(from_directory);
  EXPECT_EQ(from_directory.error(), AdapterError::Io);

  const auto closed = bounded_input(-1);  // EBADF
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), AdapterError::Io);
}

}  // namespace
}  // namespace glimmerton
