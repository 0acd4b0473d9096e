// The private-storage operations, projects.json and the identity key, called directly on
// real files, links and modes in temporary directories.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "hook_fixture.hpp"
#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"

namespace glimmerton::testing {
namespace {

// Calls the storage functions directly in the test process and checks both the returned message
// and what is left on disk. The tests share a pattern: arrange a real file, link, directory or
// mode, call one function, compare its error text through message_of(), then confirm that a
// refused object was left as it was. leftovers() supports the write tests by listing .tmp files
// that a replacement should have renamed or removed. Each test works in its own temporary
// directories, so the tests do not depend on order.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename());
  }
  return names;
}

// Maps success to "ok" so that accepted and refused cases fit in one table column. A temporary
// result passed in is destroyed at the end of the statement, which also releases a lock it holds.
template <class R>
std::string message_of(const R& result) {
  return result ? std::string("ok") : result.error();
}

TEST(PrivateDir, CreatesMissingDirectoriesPrivateAndChecksExistingOnes) {
  TempDir tmp;
  const fs::path nested = tmp / "a" / "b" / "c";
  EXPECT_EQ(message_of(private_dir(nested)), "ok");
  for (const fs::path& dir : {tmp / "a", tmp / "a" / "b", nested}) EXPECT_EQ(file_mode(dir), 0700u);

  make_dir(tmp / "open", 0750);
  make_dir(tmp / "other-readable", 0701);
  make_dir(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  write_file(tmp / "file", "x");
  // Appending an empty component adds a trailing slash, which must not turn a link into an
  // accepted directory. Below a regular file the lookup itself fails, which gives the general
  // message instead of the one for a wrong type. The path "/tmp/.." is not spelled as the root but
  // leads there, and is refused as such.
  const struct { fs::path path; std::string message; } cases[] = {
      {nested, "ok"},
      {tmp / "real" / "", "ok"},
      {tmp / "open", MSG_DIR_NOT_PRIVATE},
      {tmp / "other-readable", MSG_DIR_NOT_PRIVATE},
      {tmp / "link", MSG_NOT_REAL_DIR},
      {tmp / "link" / "", MSG_NOT_REAL_DIR},
      {tmp / "file", MSG_NOT_REAL_DIR},
      {tmp / "file" / "below", MSG_PRIVATE_DATA},
      {"/", MSG_ROOT_DIR},
      {"/tmp/..", MSG_ROOT_DIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(message_of(private_dir(c.path)), c.message);
  }
  // Checks never repair.
  EXPECT_EQ(file_mode(tmp / "open"), 0750u);
  // The refused link has not been replaced by a directory.
  EXPECT_TRUE(fs::is_symlink(tmp / "link"));
}

TEST(RealDirectory, GivesTheCanonicalPath) {
  TempDir tmp;
  make_dir(tmp / "games" / "harbor");
  const auto resolved = directory(tmp / "games" / "." / "harbor" / ".." / "harbor");
  ASSERT_TRUE(resolved) << resolved.error();
  // Comparing with the canonical form keeps the test valid even if the temporary directory is
  // itself reached through a link.
  EXPECT_EQ(*resolved, fs::canonical(tmp / "games" / "harbor"));
  EXPECT_EQ(message_of(directory(tmp / "missing")), MSG_PRIVATE_DATA);
}

TEST(RegularFile, AcceptsOnlyRegularFiles) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  fs::create_symlink(tmp / "file", tmp / "link");
  make_dir(tmp / "dir");
  // Opening a FIFO for reading normally blocks until a writer appears, so a check that simply
  // opened the path could hang here.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const struct { const char* name; std::string message; } cases[] = {
      {"file", "ok"}, {"link", MSG_UNSAFE_FILE}, {"dir", MSG_UNSAFE_FILE},
      {"fifo", MSG_UNSAFE_FILE}, {"missing", MSG_PRIVATE_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(regular(tmp / c.name)), c.message);
  }
}

TEST(WritePrivate, ReplacesFilesAtomicallyWithOwnerOnlyBits) {
  TempDir tmp;
  const fs::path key = tmp / "identity.key";
  ASSERT_EQ(message_of(write_private(key, "first")), "ok");
  EXPECT_EQ(read_file(key), "first");
  EXPECT_EQ(file_mode(key), 0600u);

  // The existing file is readable by everyone. The 0600 expected after the write shows that the
  // old mode is not carried over to the new content.
  write_file(key, "readable", 0644);
  // The length is given because the text starts with a zero byte, where a plain string literal
  // would end: one zero, six letters and ff make 8 bytes.
  ASSERT_EQ(message_of(write_private(key, std::string("\0second\xff", 8))), "ok");
  EXPECT_EQ(read_file(key), std::string("\0second\xff", 8));
  EXPECT_EQ(file_mode(key), 0600u);

  // Links are refused and left as they are, dangling ones too.
  write_file(tmp / "target", "target");
  fs::create_symlink(tmp / "target", tmp / "link.key");
  // A check that follows links would report this name as free, and a write through it would create
  // the target.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling.key");
  make_dir(tmp / "dir.key");
  EXPECT_EQ(message_of(write_private(tmp / "link.key", "x")), MSG_UNSAFE_FILE);
  EXPECT_EQ(message_of(write_private(tmp / "dangling.key", "x")), MSG_UNSAFE_FILE);
  EXPECT_EQ(message_of(write_private(tmp / "dir.key", "x")), MSG_UNSAFE_FILE);
  // A missing parent is an error; writing a file does not create directories.
  EXPECT_EQ(message_of(write_private(tmp / "missing" / "identity.key", "x")), MSG_PRIVATE_DATA);
  EXPECT_EQ(read_file(tmp / "target"), "target");
  EXPECT_EQ(fs::read_symlink(tmp / "link.key"), tmp / "target");
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  // Holds after the refused writes as well as the successful ones.
  EXPECT_TRUE(leftovers(tmp.path()).empty());
}

TEST(ProjectOperationLock, IsExclusiveAndNeverWaits) {
  TempDir tmp;
  {
    auto first = project_operation_lock(tmp.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(file_mode(tmp / "operation.lock"), 0600u);
    // The second attempt comes from the same process while the first is still in scope. The lock
    // therefore has to conflict between two openings of the file, not only between processes, and
    // it reports busy at once.
    EXPECT_EQ(message_of(project_operation_lock(tmp.path())), MSG_BUSY);
  }
  // Closing released it.
  EXPECT_EQ(message_of(project_operation_lock(tmp.path())), "ok");
  // The lock file stays in place after release and holds no data.
  EXPECT_EQ(fs::file_size(tmp / "operation.lock"), 0u);

  TempDir other;
  fs::create_symlink(other / "elsewhere", other / "operation.lock");
  EXPECT_EQ(message_of(project_operation_lock(other.path())), MSG_UNSAFE_FILE);
  EXPECT_FALSE(fs::exists(other / "elsewhere"));
  EXPECT_EQ(message_of(project_operation_lock(other / "missing")), MSG_PRIVATE_DATA);
}

TEST(JournalDirectory, AcceptsUuidFormsAndNamesTheDirectoryAsWritten) {
  TempDir tmp;
  // Five spellings of one UUID. They are not normalized, so each spelling gets a directory of its
  // own.
  const std::string ids[] = {
      "6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c", "6F1C3A52-9A43-4B8E-9F0E-2F7F8C1A2B3C",
      "6f1c3a529a434b8e9f0e2f7f8c1a2b3c", "{6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c}",
      "urn:uuid:6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c",
  };
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto dir = journal(tmp.path(), id);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, tmp / id);
    EXPECT_EQ(file_mode(*dir), 0700u);
  }
  // The second entry has 38 characters, three for "../" and 35 of the UUID, exactly as many as the
  // accepted braced form. Its length alone would not give it away.
  for (const std::string id : {"alpha", "../6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3", "", "6f1c3a52"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(message_of(journal(tmp / "fresh", id)), MSG_INVALID_PROJECT_ID);
  }
  // The ID is checked before anything is created, so a bad one leaves no parent directory behind.
  EXPECT_FALSE(fs::exists(tmp / "fresh"));

  // The loop above already created this directory as 0700, and make_dir widens it, so the refusal
  // concerns an existing journal.
  make_dir(tmp / PROJECT_ID, 0755);
  EXPECT_EQ(message_of(journal(tmp.path(), PROJECT_ID)), MSG_DIR_NOT_PRIVATE);
}

TEST(IdentityKey, CreatesTheKeyOnceAndReusesIt) {
  TempDir tmp;
  const auto first = identity(tmp.path());
  ASSERT_TRUE(first) << first.error();
  const fs::path key = tmp / "identity.key";
  EXPECT_EQ(file_mode(key), 0600u);
  const std::string on_disk = read_file(key);
  ASSERT_EQ(on_disk.size(), 32u);
  // The key handed back is the file's raw bytes, with no encoding in between.
  EXPECT_EQ(std::string(first->begin(), first->end()), on_disk);
  const auto second = identity(tmp.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(leftovers(tmp.path()).empty());

  TempDir other;
  // Keys are made per directory, so a second directory must not get the same one.
  EXPECT_NE(identity(other.path()).value_or(Identity::Key{}), *first);
}

TEST(IdentityKey, RefusesBadKeysWithoutReplacingThem) {
  TempDir tmp;
  const fs::path good = tmp / "good.key";
  write_file(good, std::string(32, 'g'));
  // Three kinds of refusal are kept apart: a wrong size, permission bits beyond the owner, and
  // something that is not a regular file. The two mode cases use full 32-byte keys so that size
  // cannot be the cause.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string message;
  } cases[] = {
      {"31 bytes", [](const fs::path& k) { write_file(k, std::string(31, 'k')); }, MSG_INVALID_KEY},
      {"33 bytes", [](const fs::path& k) { write_file(k, std::string(33, 'k')); }, MSG_INVALID_KEY},
      {"empty", [](const fs::path& k) { write_file(k, ""); }, MSG_INVALID_KEY},
      {"mode 0640", [](const fs::path& k) { write_file(k, std::string(32, 'k'), 0640); }, MSG_UNSAFE_KEY},
      {"mode 0604", [](const fs::path& k) { write_file(k, std::string(32, 'k'), 0604); }, MSG_UNSAFE_KEY},
      {"link to a good key", [&](const fs::path& k) { fs::create_symlink(good, k); }, MSG_UNSAFE_FILE},
      {"dangling link", [&](const fs::path& k) { fs::create_symlink(tmp / "gone", k); }, MSG_UNSAFE_FILE},
      {"directory", [](const fs::path& k) { make_dir(k); }, MSG_UNSAFE_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a directory named after it, so no key is left over from the case before.
    const fs::path dir = tmp / c.name;
    make_dir(dir);
    c.arrange(dir / "identity.key");
    const auto status_before = fs::symlink_status(dir / "identity.key");
    EXPECT_EQ(message_of(identity(dir)), c.message);
    // Type and permissions are read without following links, so a link that was swapped for a new
    // key file would be noticed.
    EXPECT_EQ(fs::symlink_status(dir / "identity.key").type(), status_before.type());
    EXPECT_EQ(fs::symlink_status(dir / "identity.key").permissions(), status_before.permissions());
  }
  EXPECT_EQ(read_file(good), std::string(32, 'g'));
  EXPECT_FALSE(fs::exists(tmp / "gone"));
}

TEST(ReadState, ReadsOnlyARegularBoundedFile) {
  TempDir tmp;
  // No projects.json is a normal state with no projects, not an error, and reading does not create
  // the file.
  const auto empty = read_state(tmp.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->projects.empty());
  EXPECT_FALSE(empty->selected_project_id);
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  const std::string document =
      R"({"selectedProjectId":null,"projects":[{"id":"p","name":"Harbor","path":"/srv/harbor",)"
      R"("paused":true,"hooksInstalled":true,"command":"glimmerton-tovan","pluginRoot":null}]})";
  write_file(tmp / "projects.json", document, 0644);
  const auto state = read_state(tmp.path());
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->projects.size(), 1u);
  EXPECT_EQ(state->projects[0].path, "/srv/harbor");
  EXPECT_TRUE(state->projects[0].paused);
  EXPECT_EQ(state->projects[0].command, "glimmerton-tovan");

  // Up to 4 MiB is read; one byte more is refused before parsing.
  std::string padded = document;
  // Spaces fill the document to exactly the limit and keep it valid JSON, so only the size differs
  // between the two reads below.
  padded.append(MAX_PROJECTS_FILE - padded.size(), ' ');
  write_file(tmp / "projects.json", padded);
  EXPECT_EQ(message_of(read_state(tmp.path())), "ok");
  write_file(tmp / "projects.json", padded + " ");
  EXPECT_EQ(message_of(read_state(tmp.path())), MSG_PRIVATE_DATA);

  TempDir linked;
  // The target is still the file that is one byte too long, yet the message is the one for an
  // unsafe file: the link is refused before its target's size matters.
  fs::create_symlink(tmp / "projects.json", linked / "projects.json");
  EXPECT_EQ(message_of(read_state(linked.path())), MSG_UNSAFE_FILE);
  TempDir dir;
  make_dir(dir / "projects.json");
  EXPECT_EQ(message_of(read_state(dir.path())), MSG_UNSAFE_FILE);
  TempDir fifo;
  // A reader that opened this without checking would wait for a writer, so the expected answer
  // also shows that the call returns.
  ASSERT_EQ(::mkfifo((fifo / "projects.json").c_str(), 0600), 0);
  EXPECT_EQ(message_of(read_state(fifo.path())), MSG_UNSAFE_FILE);
}

}  // namespace
}  // namespace glimmerton::testing
