// The connection vault and the credential worker over an in-memory store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "connection/credential_io.hpp"
#include "connection/vault.hpp"
#include "support/memory_store.hpp"

namespace glimmerton {
namespace {

using testing::MemoryStore;
using Op = MemoryStore::Op;

// Here the token is set and the provider and MCP keys are empty, the reverse of a "byok" record.
const Config KEY_RECORD{"https://api.example.test", "https://app.example.test", "key",
                        "gl_tovan_secret", "", "", "claude-x"};
// The exact stored form of KEY_RECORD. Tests both plant it as a saved item and compare persist's
// output with it, so it must change together with the record.
const char* const KEY_RECORD_TEXT =
    R"({"base":"https://api.example.test","dashboard":"https://app.example.test","mode":"key",)"
    R"("token":"gl_tovan_secret","providerKey":"","mcpKey":"","model":"claude-x"})";

// The environment only points at the store, so the store has to outlive it. A null store is
// allowed and stands for having none.
Environment env_with(CredentialStore* store) {
  Environment env;
  env.credentials = store;
  return env;
}

class VaultTest : public ::testing::Test {
 protected:
  Environment env() { return env_with(&store); }
  // Puts raw text into the store without going through persist, so a test can plant content that
  // persist would never write.
  void save(std::string text) { store.put(SERVICE_NAME, "connection", std::move(text)); }
  // An empty optional means that there is no item, which differs from an item with empty text.
  std::optional<std::string> saved() const { return store.get(SERVICE_NAME, "connection"); }

  MemoryStore store;
};

TEST(KeychainItemTest, RefusesNamesThatCannotAddressOneItem) {
  MemoryStore store;
  const struct {
    const char* label;
    CredentialStore* store;
    // The row with the NUL passes a length of 6 to keep all of its bytes. Without it the string
    // would end at "conn", a usable name, and the row would test nothing.
    std::string service, account;
    bool ok;
  } cases[] = {
      {"usable", &store, "io.glimmerton.tovan", "connection", true},
      {"no store", nullptr, "io.glimmerton.tovan", "connection", false},
      {"empty service", &store, "", "connection", false},
      {"empty account", &store, "io.glimmerton.tovan", "", false},
      {"embedded NUL", &store, "io.glimmerton.tovan", std::string("conn\0x", 6), false},
      {"not UTF-8", &store, "io.glimmerton.tovan", "conn\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto item = KeychainItem::make(c.store, c.service, c.account);
    // Has to be fatal, since the error may be read only when the handle was really refused.
    ASSERT_EQ(item.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(item.error(), ItemError::Failure);
    }
  }
  EXPECT_EQ(store.size(), 0u) << "making a handle touches nothing";
}

// Key order and unknown keys do not matter to config, but all seven known keys must be there once
// with a string value. A repeated key is refused even when both values agree, as in the row with
// "base" twice.
TEST_F(VaultTest, ConfigReadsTheSavedRecordOrSaysWhyNot) {
  const struct {
    const char* label;
    std::optional<std::string> text;
    std::optional<ItemError> read_error;
    // When set, the row expects this record; otherwise it expects the message below.
    std::optional<Config> record;
    const char* message;
  } cases[] = {
      {"saved", KEY_RECORD_TEXT, {}, KEY_RECORD, nullptr},
      {"extra key ignored",
       R"({"extra":1,"model":"claude-x","mcpKey":"","providerKey":"","token":"gl_tovan_secret",)"
       R"("mode":"key","dashboard":"https://app.example.test","base":"https://api.example.test"})",
       {}, KEY_RECORD, nullptr},
      {"no item", {}, {}, {}, MSG_CONNECT_FIRST},
      {"store refused the read", KEY_RECORD_TEXT, ItemError::Failure, {}, MSG_STORE_LOCKED},
      {"not JSON", "connection", {}, {}, MSG_SAVED_CONNECTION_INVALID},
      {"model missing",
       R"({"base":"b","dashboard":"d","mode":"key","token":"t","providerKey":"","mcpKey":""})", {}, {},
       MSG_SAVED_CONNECTION_INVALID},
      {"null value",
       R"({"base":"b","dashboard":"d","mode":"key","token":null,"providerKey":"","mcpKey":"","model":""})", {},
       {}, MSG_SAVED_CONNECTION_INVALID},
      {"key twice",
       R"({"base":"b","base":"b","dashboard":"d","mode":"key","token":"t","providerKey":"","mcpKey":"","model":""})",
       {}, {}, MSG_SAVED_CONNECTION_INVALID},
      {"not an object", R"(["b"])", {}, {}, MSG_SAVED_CONNECTION_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A store for each row, so that neither text nor an injected fault carries over to the next.
    MemoryStore local;
    // The row without text leaves the store empty, which is how "no item" differs from an item
    // that cannot be parsed.
    if (c.text) local.put(SERVICE_NAME, "connection", *c.text);
    // Rows without an error pass an empty optional, which leaves reads working. The refused row
    // holds valid text, so its message can only come from the failed read.
    local.fail(Op::Read, c.read_error);
    const auto got = config(&local);
    if (c.record) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.record);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

// The vault functions are called directly here, so the answer for a null store is their own and
// does not depend on credential_io.
TEST_F(VaultTest, NoStoreMeansUnavailableForEveryEntry) {
  EXPECT_EQ(vault(nullptr).error(), MSG_STORE_UNAVAILABLE);
  EXPECT_EQ(config(nullptr).error(), MSG_STORE_UNAVAILABLE);
  EXPECT_EQ(persist(nullptr, KEY_RECORD).error(), MSG_STORE_UNAVAILABLE);
  const Environment none;
  EXPECT_EQ(settings(none).error(), MSG_STORE_UNAVAILABLE);
  EXPECT_EQ(disconnect(none).error(), MSG_STORE_UNAVAILABLE);
}

TEST_F(VaultTest, PersistWritesCompactTextAndReplacesTheItem) {
  // The old item is not even JSON, so this also shows that persist does not need a readable item
  // in order to replace it.
  save("old text");
  ASSERT_TRUE(persist(&store, KEY_RECORD).has_value());
  EXPECT_EQ(saved(), KEY_RECORD_TEXT);
  // Still one item: the new text took the place of the old one and was not added beside it.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(config(&store).value(), KEY_RECORD);
}

TEST_F(VaultTest, PersistFailuresLeaveTheSavedItemAsItWas) {
  save(KEY_RECORD_TEXT);
  Config not_utf8 = KEY_RECORD;
  // The last byte opens a two-byte UTF-8 sequence without its second byte, so the record fails
  // while being turned into text, before any write.
  not_utf8.provider_key = "sk-\xc3";
  EXPECT_EQ(persist(&store, not_utf8).error(), MSG_INVALID_SETTINGS);
  EXPECT_EQ(saved(), KEY_RECORD_TEXT);

  store.fail(Op::Write, ItemError::Failure);
  // The model differs from the saved one, so a write that slipped through would be visible in the
  // last check.
  Config other = KEY_RECORD;
  other.model = "other";
  EXPECT_EQ(persist(&store, other).error(), MSG_COULD_NOT_SAVE);
  EXPECT_EQ(saved(), KEY_RECORD_TEXT);
}

TEST_F(VaultTest, SettingsAnswersWithoutKeysAndInByteOrder) {
  EXPECT_EQ(settings(env()).value().dump(), R"({"connected":false})");

  // The spaces around the model must come back unchanged, as neither persist nor settings trims
  // it.
  Config byok{"https://api.example.test", "https://app.example.test", "byok", "", "sk-provider",
              "gl_mcp_secret", " model "};
  ASSERT_TRUE(persist(&store, byok).has_value());
  EXPECT_EQ(settings(env()).value().dump(),
            R"({"base":"https://api.example.test","connected":true,"dashboard":"https://app.example.test",)"
            R"("mode":"byok","model":" model "})");

  // An empty model is a valid value and still appears in the answer as an empty string.
  Config key_without_model = KEY_RECORD;
  key_without_model.model = "";
  ASSERT_TRUE(persist(&store, key_without_model).has_value());
  const json answer = settings(env()).value();
  EXPECT_EQ(answer.at("model"), "");
  for (const char* secret : {"token", "providerKey", "mcpKey"}) EXPECT_FALSE(answer.contains(secret)) << secret;
  EXPECT_EQ(answer.dump().find("gl_tovan_secret"), std::string::npos);
}

TEST_F(VaultTest, SettingsPassesOtherFailuresThrough) {
  save("{");
  EXPECT_EQ(settings(env()).error(), MSG_SAVED_CONNECTION_INVALID);
  // The broken text is still saved, but the read now fails before it can be parsed, so the message
  // changes. Only a missing item is turned into "not connected".
  store.fail(Op::Read, ItemError::Failure);
  EXPECT_EQ(settings(env()).error(), MSG_STORE_LOCKED);
}

TEST_F(VaultTest, DisconnectRemovesOnlyTheConnection) {
  save(KEY_RECORD_TEXT);
  store.put(SERVICE_NAME, "pending-request", "index");
  EXPECT_EQ(disconnect(env()).value(), json(nullptr));
  EXPECT_FALSE(saved().has_value());
  EXPECT_EQ(store.get(SERVICE_NAME, "pending-request"), "index");
  EXPECT_EQ(settings(env()).value().dump(), R"({"connected":false})");
}

// An absent item and a refused removal give the same message, so a caller cannot tell them apart
// by it.
TEST_F(VaultTest, DisconnectFailsWhenNothingIsRemoved) {
  EXPECT_EQ(disconnect(env()).error(), MSG_COULD_NOT_REMOVE);
  save(KEY_RECORD_TEXT);
  store.fail(Op::Remove, ItemError::Failure);
  EXPECT_EQ(disconnect(env()).error(), MSG_COULD_NOT_REMOVE);
  EXPECT_EQ(saved(), KEY_RECORD_TEXT);
}

TEST(CredentialIoTest, DeliversValuesAndMessagesUnchanged) {
  EXPECT_EQ(credential_io<int>([]() -> Result<int> { return 7; }).value(), 7);
  EXPECT_EQ(credential_io<int>([]() -> Result<int> { return fail("Own message"); }).error(), "Own message");
  EXPECT_TRUE(credential_io<void>([]() -> Result<void> { return {}; }).has_value());
  EXPECT_EQ(credential_io<void>([]() -> Result<void> { return fail("Other"); }).error(), "Other");
}

TEST(CredentialIoTest, OperationsNeverOverlapAndAllAnswer) {
  MemoryStore store;
  store.put(SERVICE_NAME, "connection", KEY_RECORD_TEXT);
  std::atomic<int> active = 0, most = 0;
  // The hook runs inside each store call and records the highest number of calls active together.
  store.on_call([&](Op) {
    const int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();
    // Keeps each call open for a moment. Without the pause, calls could finish too quickly to
    // overlap even if nothing kept them apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --active;
  });
  const Environment env = env_with(&store);
  std::vector<std::thread> callers;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (settings(env).value().at("connected") == true) ++answered;
      }
    });
  }
  for (auto& t : callers) t.join();
  // Eight threads with five calls each must give 40 connected answers, so no call may be lost
  // while waiting for its turn.
  EXPECT_EQ(answered.load(), 40);
  EXPECT_EQ(most.load(), 1);
}

// The inner call needs the turn that the outer one still holds, and the outer one waits for the
// inner. The test expects a failure message in place of a deadlock.
TEST(CredentialIoTest, AnOperationThatWaitsForAnotherFailsInsteadOfHanging) {
  const auto nested = credential_io<int>([]() -> Result<int> {
    return credential_io<int>([]() -> Result<int> { return 1; });
  });
  EXPECT_EQ(nested.error(), MSG_CREDENTIAL_UNFINISHED);
  // Unlike a thrown exception, this failure does not poison the lock.
  EXPECT_EQ(credential_io<int>([]() -> Result<int> { return 2; }).value(), 2) << "the lock stays usable";
}

// The lock's poisoned mark lasts for the whole process, so this runs in a fresh child.
int poisoned_lock_scenario() {
  int mismatches = 0;
  // Counts and prints mismatches instead of using gtest checks, because the parent sees only the
  // child's exit code and its stderr.
  const auto expect = [&](const char* step, const std::string& got, const char* want) {
    if (got == want) return;
    ++mismatches;
    std::fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", step, got.c_str(), want);
  };
  MemoryStore store;
  store.put(SERVICE_NAME, "connection", KEY_RECORD_TEXT);
  const Environment env = env_with(&store);

  store.on_call([](Op) { throw std::runtime_error("store fault"); });
  expect("throwing operation", settings(env).error(), MSG_CREDENTIAL_UNFINISHED);
  // The faulty hook is taken out before the next calls, so their errors must come from the
  // poisoned lock and not from a second throw.
  store.on_call({});

  // Set only inside the operation below. The message alone would not prove that the refused
  // operation was never started.
  bool ran = false;
  expect("settings", settings(env).error(), MSG_CREDENTIAL_INTERRUPTED);
  expect("disconnect", disconnect(env).error(), MSG_CREDENTIAL_INTERRUPTED);
  expect("plain operation", credential_io<void>([&]() -> Result<void> {
                              ran = true;
                              return {};
                            }).error(),
         MSG_CREDENTIAL_INTERRUPTED);
  if (ran) ++mismatches, std::fprintf(stderr, "an operation ran under the poisoned lock\n");
  // Looks straight into the memory store, since settings no longer answers in this process.
  if (store.get(SERVICE_NAME, "connection") != KEY_RECORD_TEXT) {
    ++mismatches, std::fprintf(stderr, "the saved connection changed\n");
  }
  return mismatches == 0 ? 0 : 1;
}

TEST(CredentialIoDeathTest, AThrowingOperationPoisonsTheLockUntilRestart) {
  // The child is a newly started process whose lock is not yet poisoned. The poisoning ends with
  // it and cannot reach the other tests in this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(poisoned_lock_scenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace glimmerton
