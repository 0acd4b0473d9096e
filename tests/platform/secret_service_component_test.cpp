// The Secret Service store against a real gnome-keyring on a private session bus, side by
// side with the secret-tool command line, which must see the same items.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/secret_service_store.hpp"
#include "support/keyring.hpp"

namespace glimmerton {
namespace {

using testing::secret_tool;
using testing::shared_keyring;

constexpr const char* SERVICE = "io.glimmerton.tovan";

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_keyring();
    // One account per test, so the tests also stay apart when they share a keyring.
    account = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // What secret-tool finds for this service and account: its exit status and the secret.
  testing::ProcessResult lookup() { return secret_tool({"lookup", "service", SERVICE, "account", account}); }

  void tool_store(const std::string& bytes, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"store", "--label=set by hand", "service", SERVICE, "account", account};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto stored = secret_tool(args, bytes);
    ASSERT_EQ(stored.exit_status, 0) << stored.err;
  }

  // Items carrying both attributes, whatever else they carry.
  int items() {
    const auto found = secret_tool({"search", "--all", "service", SERVICE, "account", account});
    int count = 0;
    for (const std::string* text : {&found.out, &found.err}) {
      for (std::size_t at = 0; (at = text->find("\n[/", at)) != std::string::npos; ++at) ++count;
      if (text->starts_with("[/")) ++count;
    }
    return count;
  }

  SecretServiceStore store;
  std::string account;
};

TEST_F(SecretServiceStoreTest, ReadsAnItemStoredBySecretTool) {
  ASSERT_NO_FATAL_FAILURE(tool_store("{\"from\":\"the tool\"}"));
  EXPECT_EQ(store.read(SERVICE, account).value(), "{\"from\":\"the tool\"}");
}

TEST_F(SecretServiceStoreTest, SecretToolSeesWhatTheStoreWrote) {
  const std::string texts[] = {"plain", "caf\xc3\xa9 \xe2\x9c\x93 \"quoted\"\n", std::string(100000, 'k')};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    ASSERT_TRUE(store.write(SERVICE, account, text).has_value());
    const auto found = lookup();
    ASSERT_EQ(found.exit_status, 0) << found.err;
    EXPECT_EQ(found.out, text);
    EXPECT_EQ(store.read(SERVICE, account).value(), text);
    EXPECT_EQ(items(), 1) << "a write replaces, it never adds a second item";
  }
}

TEST_F(SecretServiceStoreTest, MissingIsToldApartFromFailure) {
  EXPECT_EQ(store.read(SERVICE, account).error(), ItemError::Missing);
  EXPECT_EQ(store.remove(SERVICE, account).error(), ItemError::Missing);
  // Same service, other account; same account, other service: neither is this item.
  ASSERT_EQ(secret_tool({"store", "--label=x", "service", SERVICE, "account", account + "-other"}, "a").exit_status, 0);
  ASSERT_EQ(secret_tool({"store", "--label=x", "service", "other.service", "account", account}, "b").exit_status, 0);
  EXPECT_EQ(store.read(SERVICE, account).error(), ItemError::Missing);
  EXPECT_EQ(store.remove(SERVICE, account).error(), ItemError::Missing);
  EXPECT_EQ(secret_tool({"lookup", "service", "other.service", "account", account}).out, "b");
}

TEST_F(SecretServiceStoreTest, ReplacesAnItemStoredBySecretTool) {
  ASSERT_NO_FATAL_FAILURE(tool_store("old"));
  ASSERT_TRUE(store.write(SERVICE, account, "new").has_value());
  EXPECT_EQ(lookup().out, "new");
  EXPECT_EQ(items(), 1);
}

TEST_F(SecretServiceStoreTest, WritesAndRemovesEveryMatchingItemAlike) {
  ASSERT_NO_FATAL_FAILURE(tool_store("first"));
  ASSERT_NO_FATAL_FAILURE(tool_store("second", {"extra", "attribute"}));
  ASSERT_EQ(items(), 2);

  ASSERT_TRUE(store.write(SERVICE, account, "same").has_value());
  EXPECT_EQ(items(), 2);
  EXPECT_EQ(secret_tool({"lookup", "service", SERVICE, "account", account, "extra", "attribute"}).out, "same");
  EXPECT_EQ(store.read(SERVICE, account).value(), "same");

  ASSERT_TRUE(store.remove(SERVICE, account).has_value());
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(store.read(SERVICE, account).error(), ItemError::Missing);
}

TEST_F(SecretServiceStoreTest, RemoveDeletesAndThenFindsNothing) {
  ASSERT_TRUE(store.write(SERVICE, account, "gone soon").has_value());
  ASSERT_TRUE(store.remove(SERVICE, account).has_value());
  EXPECT_NE(lookup().exit_status, 0);
  EXPECT_EQ(lookup().out, "");
  EXPECT_EQ(store.remove(SERVICE, account).error(), ItemError::Missing);
}

TEST_F(SecretServiceStoreTest, DataThatIsNotUtf8IsAFailureNotMissing) {
  ASSERT_NO_FATAL_FAILURE(tool_store(std::string("\xff\xfe{}", 4)));
  EXPECT_EQ(store.read(SERVICE, account).error(), ItemError::Failure);
  // The item itself is still usable: a write replaces the bad data.
  ASSERT_TRUE(store.write(SERVICE, account, "fixed").has_value());
  EXPECT_EQ(store.read(SERVICE, account).value(), "fixed");
}

// The scenarios below break the whole store, so each runs in a fresh child process (with
// a keyring of its own where it needs one) and reports mismatches on stderr.
// Each failure keeps its kind and the service's account of the cause.
int expect_failures(SecretServiceStore& store, const std::string& account, ItemError::Kind kind) {
  int mismatches = 0;
  const auto check = [&](const char* what, const auto& result) {
    if (!result && result.error() == kind && !result.error().detail.empty()) return;
    ++mismatches;
    if (result) std::fprintf(stderr, "%s did not fail\n", what);
    else
      std::fprintf(stderr, "%s failed as %s (%s), not as %s\n", what, describe(result.error().kind).data(),
                   result.error().detail.c_str(), describe(kind).data());
  };
  check("read", store.read(SERVICE, account));
  check("write", store.write(SERVICE, account, "new"));
  check("remove", store.remove(SERVICE, account));
  return mismatches;
}

TEST_F(SecretServiceStoreTest, LockedCollectionFailsEveryOperationAsLocked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_NO_FATAL_FAILURE(tool_store("kept"));
  const auto scenario = [&] {
    // No prompter on the private bus, so the service cannot ask to unlock and refuses.
    const auto locked = testing::run_process(
        {testing::find_program("dbus-send"), "--session", "--print-reply", "--dest=org.freedesktop.secrets",
         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
         "array:objpath:/org/freedesktop/secrets/collection/login"});
    if (locked.exit_status != 0) {
      std::fprintf(stderr, "could not lock: %s\n", locked.err.c_str());
      return 2;
    }
    return expect_failures(store, account, ItemError::Locked);
  };
  EXPECT_EXIT(std::exit(scenario()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(store.read(SERVICE, account).value(), "kept");
}

TEST(SecretServiceStoreWithoutServiceTest, NoReachableServiceFailsAsNoStore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto scenario = [] {
    testing::TempDir nowhere;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (nowhere / "no-bus").string()).c_str(), 1);
    SecretServiceStore store;
    return expect_failures(store, "connection", ItemError::NoStore);
  };
  EXPECT_EXIT(std::exit(scenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace glimmerton
