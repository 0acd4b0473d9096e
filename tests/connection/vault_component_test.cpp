// The connection vault and its commands on the real Secret Service (gnome-keyring on a
// private bus), with secret-tool standing in for a person or another program that reads
// and writes the same item.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "connection/credential_io.hpp"
#include "connection/vault.hpp"
#include "platform/secret_service_store.hpp"
#include "support/keyring.hpp"

namespace glimmerton {
namespace {

using testing::secret_tool;
using testing::shared_keyring;

// The secret-tool calls below all address items under this name, so it has to equal the service
// name the vault saves under. If the two differed, lookups would find nothing while the vault
// itself went on working.
constexpr const char* SERVICE = "io.glimmerton.tovan";

// Config is filled by position, in the order base, dashboard, mode, token, provider key, MCP key,
// model. In this mode the token is the empty one and both other keys are set.
const Config BYOK{"http://127.0.0.1:8080", "http://localhost:3000", "byok", "", "sk-provider-secret",
                  "gl_mcp_secret", "claude-model"};
// Compared byte for byte with the stored item, so key order, the absence of spaces and the empty
// token are all part of the expected format.
const char* const BYOK_TEXT =
    R"({"base":"http://127.0.0.1:8080","dashboard":"http://localhost:3000","mode":"byok","token":"",)"
    R"("providerKey":"sk-provider-secret","mcpKey":"gl_mcp_secret","model":"claude-model"})";
// What settings answers for BYOK: keys sorted by name, a connected flag added, and token,
// providerKey and mcpKey left out.
const char* const BYOK_SETTINGS =
    R"({"base":"http://127.0.0.1:8080","connected":true,"dashboard":"http://localhost:3000","mode":"byok",)"
    R"("model":"claude-model"})";

// The real store, watched: how many calls overlap, and a fault to inject into a read.
class WatchedStore final : public CredentialStore {
 public:
  Result<std::string, ItemError> read(std::string_view service, std::string_view account) override {
    enter();
    // The exchange tests and clears the flag in one step, so a single read throws and the next one
    // reaches the real store again.
    if (throw_on_read.exchange(false)) {
      // The throw skips the decrement further down. Without this one the count would stay one too
      // high, and the next lone call would be recorded as two overlapping ones.
      --active;
      throw std::runtime_error("store fault");
    }
    auto result = real.read(service, account);
    --active;
    return result;
  }
  Result<void, ItemError> write(std::string_view service, std::string_view account, std::string_view text) override {
    enter();
    auto result = real.write(service, account, text);
    --active;
    return result;
  }
  Result<void, ItemError> remove(std::string_view service, std::string_view account) override {
    enter();
    auto result = real.remove(service, account);
    --active;
    return result;
  }

  // Highest number of calls that were ever inside the store together. A value of 1 means that no
  // two calls overlapped.
  std::atomic<int> most = 0;
  std::atomic<bool> throw_on_read = false;

 private:
  void enter() {
    const int now = ++active;
    int seen = most.load();
    // A failed exchange reloads seen, so the loop ends once this count is stored or another thread
    // has recorded one at least as high. With now 2 and seen 1 it stores 2; if another thread
    // stored 3 first, seen becomes 3 and the loop stops.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  SecretServiceStore real;
  std::atomic<int> active = 0;
};

// Each test gets its own WatchedStore and Environment, but the keyring is shared by the whole
// process. Items therefore outlive a test, and SetUp has to clear them.
class VaultComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_keyring();
    for (const char* account : {"connection", "pending-request"}) {
      // Leftovers of an earlier test in this process (secret-tool fails when none match).
      const auto cleared = secret_tool({"clear", "service", SERVICE, "account", account});
      // The lookup decides whether the clearing worked, because the exit status of clear is also
      // nonzero when there was nothing to clear.
      ASSERT_EQ(lookup(account).out, "") << cleared.err;
    }
    env.credentials = &store;
  }

  // An absent item gives empty output and a nonzero exit status, so tests that care about absence
  // check the status.
  testing::ProcessResult lookup(const char* account = "connection") {
    return secret_tool({"lookup", "service", SERVICE, "account", account});
  }
  // A failed ASSERT in here returns from this helper only. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that the test stops too.
  void save_by_hand(const std::string& bytes, const char* account = "connection") {
    const auto stored = secret_tool({"store", "--label=by hand", "service", SERVICE, "account", account}, bytes);
    ASSERT_EQ(stored.exit_status, 0) << stored.err;
  }
  // persist takes the bare store, so it is wrapped in credential_io to run under the same lock as
  // settings and disconnect. The poisoned-lock scenario depends on that.
  Result<void> persist_record(const Config& record) {
    return credential_io<void>([&]() -> Result<void> { return persist(&store, record); });
  }

  WatchedStore store;
  Environment env;
};

// The same missing item is a normal answer for settings but an error for config, whose callers
// need a record.
TEST_F(VaultComponentTest, NothingSavedIsNotConnected) {
  EXPECT_EQ(settings(env).value().dump(), R"({"connected":false})");
  const auto read = credential_io<Config>([&] { return config(&store); });
  EXPECT_EQ(read.error(), MSG_CONNECT_FIRST);
}

TEST_F(VaultComponentTest, SavedConnectionIsOneItemSecretToolCanRead) {
  ASSERT_TRUE(persist_record(BYOK).has_value());
  EXPECT_EQ(lookup().out, BYOK_TEXT);
  EXPECT_EQ(settings(env).value().dump(), BYOK_SETTINGS);

  Config replaced = BYOK;
  replaced.model = "other-model";
  ASSERT_TRUE(persist_record(replaced).has_value());
  EXPECT_EQ(credential_io<Config>([&] { return config(&store); }).value(), replaced);
  const auto all = secret_tool({"search", "--all", "service", SERVICE, "account", "connection"});
  // The first and last match are at the same position only if the text occurs no more than once.
  // The read just before has already shown that the item exists, so this means exactly one.
  EXPECT_EQ(all.out.find("secret = "), all.out.rfind("secret = ")) << "one item after a replace:\n" << all.out;
}

// Extra keys and odd values such as the mode "other" are accepted, while a missing key or text
// that is not JSON makes the saved connection invalid. Bytes that are not UTF-8 count as a failed
// read, hence the store's message for that row.
TEST_F(VaultComponentTest, ItemWrittenByAnotherProgramIsUsedAsRead) {
  const struct {
    const char* label;
    std::string bytes;
    const char* answer;   // settings' answer, or
    const char* message;  // its failure
  } cases[] = {
      {"extra key",
       R"({"note":"kept by hand","base":"http://127.0.0.1:8080","dashboard":"http://localhost:3000","mode":"byok",)"
       R"("token":"","providerKey":"sk-provider-secret","mcpKey":"gl_mcp_secret","model":"claude-model"})",
       BYOK_SETTINGS, nullptr},
      {"not validated again",
       R"({"base":"not a url","dashboard":"","mode":"other","token":"","providerKey":"","mcpKey":"","model":""})",
       R"({"base":"not a url","connected":true,"dashboard":"","mode":"other","model":""})", nullptr},
      {"model missing",
       R"({"base":"http://127.0.0.1:8080","dashboard":"http://localhost:3000","mode":"key","token":"gl_tovan_x",)"
       R"("providerKey":"","mcpKey":""})",
       nullptr, MSG_SAVED_CONNECTION_INVALID},
      {"not JSON", "gl_tovan_pasted_by_hand", nullptr, MSG_SAVED_CONNECTION_INVALID},
      {"not UTF-8", std::string("{\"base\":\"\xff\"}"), nullptr, MSG_STORE_LOCKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Storing under the same attributes replaces the previous row's item, so each row is read on
    // its own.
    ASSERT_NO_FATAL_FAILURE(save_by_hand(c.bytes));
    const auto answer = settings(env);
    if (c.answer != nullptr) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->dump(), c.answer);
    } else {
      ASSERT_FALSE(answer.has_value()) << answer->dump();
      EXPECT_EQ(answer.error(), c.message);
    }
    // For the first row this also shows that the unknown "note" key survives a read.
    EXPECT_EQ(lookup().out, c.bytes) << "reading changes nothing";
  }
}

TEST_F(VaultComponentTest, SettingsNeverShowsTheKeys) {
  Config key{"http://127.0.0.1:8080", "http://localhost:3000", "key", "gl_tovan_secret", "", "", ""};
  ASSERT_TRUE(persist_record(key).has_value());
  const std::string answer = settings(env).value().dump();
  EXPECT_EQ(answer, R"({"base":"http://127.0.0.1:8080","connected":true,"dashboard":"http://localhost:3000",)"
                    R"("mode":"key","model":""})");
  // The token itself contains the word "secret", so this search would find it under whatever key
  // it leaked.
  EXPECT_EQ(answer.find("secret"), std::string::npos);
}

TEST_F(VaultComponentTest, UnwritableRecordLeavesTheSavedOneAlone) {
  ASSERT_TRUE(persist_record(BYOK).has_value());
  Config broken = BYOK;
  // The last two bytes begin a three-byte UTF-8 sequence that is cut short, so the record cannot
  // be written as JSON text. persist has to fail before it touches the store.
  broken.mcp_key = "gl_mcp_\xe2\x82";
  EXPECT_EQ(persist_record(broken).error(), MSG_INVALID_SETTINGS);
  EXPECT_EQ(lookup().out, BYOK_TEXT);
}

TEST_F(VaultComponentTest, DisconnectRemovesTheConnectionOnly) {
  ASSERT_TRUE(persist_record(BYOK).has_value());
  // A second item under the same service but another account, to show that removal goes by both
  // names.
  ASSERT_NO_FATAL_FAILURE(save_by_hand("index", "pending-request"));
  EXPECT_EQ(disconnect(env).value(), json(nullptr));
  EXPECT_NE(lookup().exit_status, 0);
  EXPECT_EQ(lookup("pending-request").out, "index");
  EXPECT_EQ(settings(env).value().dump(), R"({"connected":false})");
  // Removing an absent item is an error here, although settings treats the same state as a plain
  // "not connected".
  EXPECT_EQ(disconnect(env).error(), MSG_COULD_NOT_REMOVE) << "nothing left to remove";
}

TEST_F(VaultComponentTest, NoStoreIsUnavailable) {
  const Environment none;
  EXPECT_EQ(settings(none).error(), MSG_STORE_UNAVAILABLE);
  EXPECT_EQ(disconnect(none).error(), MSG_STORE_UNAVAILABLE);
  EXPECT_EQ(credential_io<void>([] { return persist(nullptr, BYOK); }).error(), MSG_STORE_UNAVAILABLE);
}

TEST_F(VaultComponentTest, ConcurrentCommandsRunOneAfterTheOther) {
  ASSERT_TRUE(persist_record(BYOK).has_value());
  std::vector<std::thread> callers;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        const auto answer = settings(env);
        // Worker threads only count good answers. A failure or a wrong text shows up as a total
        // below 4 × 3 = 12 in the check after the join.
        if (answer && answer->dump() == BYOK_SETTINGS) ++answered;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 12);
  EXPECT_EQ(store.most.load(), 1);
}

// The scenarios below change the whole process (a locked keyring, a poisoned lock), so each
// runs in a fresh child process with a keyring of its own and reports mismatches on stderr.
int mismatches_of(std::initializer_list<std::pair<Result<json>, const char*>> outcomes) {
  int mismatches = 0;
  for (const auto& [got, want] : outcomes) {
    const std::string text = got ? "value " + got->dump() : got.error();
    if (!got && got.error() == want) continue;
    ++mismatches;
    std::fprintf(stderr, "got \"%s\", want \"%s\"\n", text.c_str(), want);
  }
  return mismatches;
}

// Lets persist's empty result stand in the same list as the JSON answers. A success becomes null.
Result<json> as_json(Result<void> result) {
  if (!result) return fail(result.error());
  return json(nullptr);
}

TEST_F(VaultComponentTest, LockedKeyringGivesEachMessage) {
  // In this style the child starts the test program anew and runs this test from its beginning.
  // SetUp and the save above are thus repeated there, on the child's own keyring.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(persist_record(BYOK).has_value());
  const auto scenario = [&] {
    const auto locked = testing::run_process(
        {testing::find_program("dbus-send"), "--session", "--print-reply", "--dest=org.freedesktop.secrets",
         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
         "array:objpath:/org/freedesktop/secrets/collection/login"});
    // Without a locked keyring the checks below would mean nothing. Any nonzero code fails the
    // test in the parent.
    if (locked.exit_status != 0) return 2;
    return mismatches_of({{settings(env), MSG_STORE_LOCKED},
                          {as_json(persist_record(BYOK)), MSG_COULD_NOT_SAVE},
                          {disconnect(env), MSG_COULD_NOT_REMOVE}});
  };
  // The number of mismatches becomes the exit code, so only zero passes. The empty pattern accepts
  // whatever the child printed.
  EXPECT_EXIT(std::exit(scenario()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(settings(env).value().dump(), BYOK_SETTINGS) << "the parent's keyring is untouched";
}

TEST_F(VaultComponentTest, FaultInsideAnOperationPoisonsEveryLaterOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(persist_record(BYOK).has_value());
  const auto scenario = [&] {
    store.throw_on_read = true;
    // The order matters: the first settings call meets the injected fault and poisons the lock,
    // and the other three must be refused because of it. The fault has already been used up by
    // then, so it cannot be what stops them.
    int mismatches = mismatches_of({{settings(env), MSG_CREDENTIAL_UNFINISHED},
                                    {settings(env), MSG_CREDENTIAL_INTERRUPTED},
                                    {disconnect(env), MSG_CREDENTIAL_INTERRUPTED},
                                    {as_json(persist_record(BYOK)), MSG_CREDENTIAL_INTERRUPTED}});
    // The item is read with secret-tool because the vault refuses to work in this process from
    // here on.
    if (lookup().out != BYOK_TEXT) {
      ++mismatches;
      std::fprintf(stderr, "the saved item changed\n");
    }
    return mismatches;
  };
  EXPECT_EXIT(std::exit(scenario()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(settings(env).value().dump(), BYOK_SETTINGS) << "this process's lock is not poisoned";
}

}  // namespace
}  // namespace glimmerton
