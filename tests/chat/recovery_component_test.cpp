// Paid-request recovery on the real Secret Service: the items beside the connection, as
// secret-tool sees them, and a crash at every step of saving and clearing.
#include <gtest/gtest.h>

#include <string>

#include "chat/chat_component_fixture.hpp"
#include "chat/crash_store.hpp"
#include "chat/recovery.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace glimmerton {
namespace {

using testing::CrashStore;

// Used for both the connection and the saved records. The commands show a record only when the two
// tokens match.
constexpr const char* TOKEN = "gl_tovan_recovery";

// The conversation and game are fixed, so records differ just by request id and question.
json record_for(const std::string& request_id, const std::string& question) {
  return json{{"conversationId", "conv-7"}, {"gameId", "moss_and_mortar"}, {"question", question}, {"requestId", request_id}};
}

// The tests save records directly but read and clear them through the commands too, which first
// look up the connection. SetUp therefore connects with TOKEN once the real parts are running.
class RecoveryComponent : public testing::chat::RealParts {
 protected:
  void SetUp() override {
    RealParts::SetUp();
    connect("http://127.0.0.1:9", TOKEN);
  }
  // Store work runs on the credential worker, as in the app.
  Result<void> save(CredentialStore* target, const PendingRequest& record) {
    // The target is a parameter so that a save can go through a CrashStore wrapped around the real
    // store.
    return credential_io<void>([&]() -> Result<void> { return save_pending(target, record); });
  }
  // Reads the real store and not a crashing wrapper, so it sees what a restarted program would
  // find.
  Result<std::optional<PendingRequest>> read() {
    return credential_io<std::optional<PendingRequest>>(
        [&]() -> Result<std::optional<PendingRequest>> { return read_pending(&store); });
  }
};

TEST_F(RecoveryComponent, PiecesAreItemsBesideTheConnectionCutByCharacters) {
  std::string question;
  // Mixed widths make a cut by bytes show up, because it would soon fall inside a character.
  for (int i = 0; i < 700; ++i) question += i % 2 ? "\xe6\xbc\xa2" : "\xf0\x9f\x90\xa6";  // 3 and 4 bytes
  const PendingRequest record{TOKEN, record_for("req-multibyte-000001", question)};
  ASSERT_TRUE(save(&store, record));

  const auto index = index_from_text(lookup("pending-request"));
  ASSERT_TRUE(index) << lookup("pending-request");
  const std::string text = *pending_to_text(record);
  // Adding 499 rounds the division up. The JSON around the 700 characters adds 143, so 843
  // characters give (843 + 499) / 500 = 2 pieces, of 500 and 343.
  ASSERT_EQ(index->parts, (utf8_length(text) + 499) / 500);
  std::string joined;
  for (std::uint32_t i = 0; i < index->parts; ++i) {
    const std::string piece = lookup(recovery_account(index->generation, i));
    EXPECT_TRUE(is_valid_utf8(piece));
    EXPECT_EQ(utf8_length(piece), i + 1 < index->parts ? 500u : utf8_length(text) - 500 * i);
    joined += piece;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(pending_request(env).value(), record.request);
  EXPECT_NE(lookup("connection"), "");
}

TEST_F(RecoveryComponent, ACrashAtAnyStepLeavesAReadableStore) {
  const PendingRequest old_record{TOKEN, record_for("req-old-0000000001", std::string(900, 'o'))};
  const PendingRequest new_record{TOKEN, record_for("req-new-0000000001", std::string(1300, 'n'))};
  // The budget is the number of store changes let through before the crash. It grows by one each
  // round until a save finishes, so every step is hit without the test knowing how many there are.
  for (std::size_t budget = 0;; ++budget) {
    SCOPED_TRACE("save, changes before the crash: " + std::to_string(budget));
    // Goes through the real store and replaces whatever the previous round left, so each round
    // starts from the old record.
    ASSERT_TRUE(save(&store, old_record));
    CrashStore crashing(store, budget);
    const auto saved = save(&crashing, new_record);
    auto back = read();
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(*back);
    // Either record is acceptable, but not an error, an empty store or a mix of the two.
    EXPECT_TRUE((*back)->request == old_record.request || (*back)->request == new_record.request);
    if (!crashing.crashed()) {
      ASSERT_TRUE(saved);
      EXPECT_EQ((*back)->request, new_record.request);
      break;
    }
  }
  for (std::size_t budget = 0;; ++budget) {
    SCOPED_TRACE("clear, changes before the crash: " + std::to_string(budget));
    ASSERT_TRUE(save(&store, new_record));
    CrashStore crashing(store, budget);
    // Only the clear runs against the crashing store; the check after it uses the plain
    // environment.
    Environment crashing_env = env;
    crashing_env.credentials = &crashing;
    const auto cleared = clear_pending("req-new-0000000001", crashing_env);
    auto shown = pending_request(env);
    ASSERT_TRUE(shown) << shown.error();
    // A half-finished clear must show the whole record or nothing. An "incomplete" error here
    // would mean that pieces went before the index.
    EXPECT_TRUE(shown->is_null() || *shown == new_record.request);
    if (!crashing.crashed()) {
      ASSERT_TRUE(cleared);
      EXPECT_TRUE(shown->is_null());
      break;
    }
  }
  EXPECT_EQ(lookup("pending-request"), "");
}

TEST_F(RecoveryComponent, AnIncompleteRecordIsReportedAndKept) {
  ASSERT_TRUE(save(&store, PendingRequest{TOKEN, record_for("req-incomplete-0001", std::string(1200, 'i'))}));
  const auto index = index_from_text(lookup("pending-request"));
  ASSERT_TRUE(index);
  // 1200 characters and their JSON make 1342, so there are pieces 0, 1 and 2. The middle one is
  // taken away below.
  ASSERT_EQ(index->parts, 3u);
  const auto removed = testing::secret_tool(
      {"clear", "service", testing::chat::SERVICE, "account", recovery_account(index->generation, 1)});
  // If secret-tool removed nothing, the record would still be whole and the checks below would be
  // testing something else.
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  EXPECT_EQ(pending_request(env).error(), MSG_RECOVERY_INCOMPLETE);
  EXPECT_EQ(clear_pending("req-incomplete-0001", env).error(), MSG_RECOVERY_INCOMPLETE);
  EXPECT_NE(lookup("pending-request"), "");
  // Neither command tidies up a damaged record: the index and the last piece are still there after
  // both have failed.
  EXPECT_NE(lookup(recovery_account(index->generation, 2)), "");
}

TEST_F(RecoveryComponent, ARecordOfAnotherTokenIsInvisible) {
  ASSERT_TRUE(save(&store, PendingRequest{"gl_tovan_someone_else", record_for("req-other-00000001", "Other")}));
  EXPECT_TRUE(pending_request(env).value().is_null());
  // The request id is the right one; the refusal comes from the token alone.
  EXPECT_EQ(clear_pending("req-other-00000001", env).error(), MSG_RECOVERY_MISMATCH);
  EXPECT_NE(lookup("pending-request"), "");
}

}  // namespace
}  // namespace glimmerton
