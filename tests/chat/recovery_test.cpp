// Paid-request recovery on the in-memory store: formats, pieces, write order, crashes at
// every step, and the two commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/crash_store.hpp"
#include "chat/recovery.hpp"
#include "chat/recovery_on_worker.hpp"
#include "connection/config.hpp"
#include "support/memory_store.hpp"
#include "support/thread_check.hpp"
#include "support/utf8.hpp"

namespace glimmerton {
namespace {

using testing::CrashStore;
using testing::MemoryStore;
using testing::read_pending_on_worker;
using testing::save_pending_on_worker;

// Only the credential store is set, which is enough for pending_request and clear_pending.
Environment env_for(CredentialStore* store) {
  Environment env;
  env.credentials = store;
  return env;
}

// The request id is what clear_pending is asked to match, so each test passes its own. The default
// question is short enough for the record to fit in one piece.
json record_for(std::string request_id, std::string question = "How did level 3 do?") {
  return json{{"conversationId", nullptr},
              {"gameId", "skyforge"},
              {"question", std::move(question)},
              {"requestId", std::move(request_id)}};
}

// Each test gets its own store, connected with gl_tovan_first. Sizes checked on it therefore count
// one connection item, plus one index and its pieces while a record is saved.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { connect("gl_tovan_first"); }

  void connect(const std::string& token) {
    const Config config{"http://127.0.0.1:1", "http://127.0.0.1:2", "key", token, "", "", ""};
    store.put(SERVICE_NAME, "connection", config_to_text(config));
  }
  std::optional<std::string> item(std::string_view account) const { return store.get(SERVICE_NAME, account); }
  // Reads the index item directly and not through read_pending, so tests can name single pieces by
  // generation and number. After a failed check it falls back to a default index, because a
  // function with a return value cannot use ASSERT.
  RecoveryIndex index() const {
    auto text = item(PENDING_ACCOUNT);
    EXPECT_TRUE(text);
    auto parsed = index_from_text(text.value_or(""));
    EXPECT_TRUE(parsed);
    return parsed.value_or(RecoveryIndex{});
  }
  // Saves on the credential worker, as the hosted chat does under the lock.
  void save(const PendingRequest& record) {
    auto saved = save_pending_on_worker(&store, record);
    // ASSERT leaves this helper but not the test that called it, so a test carries on after a
    // failed save.
    ASSERT_TRUE(saved) << saved.error();
  }

  MemoryStore store;
  Environment env = env_for(&store);
};

TEST(RecoveryText, PendingRequestIsCompactWithTokenFirst) {
  const PendingRequest record{"gl_tovan_x", record_for("req-0000000000000001")};
  // The token comes before the request although the keys inside the request are in alphabetical
  // order.
  EXPECT_EQ(pending_to_text(record),
            R"({"token":"gl_tovan_x","request":{"conversationId":null,"gameId":"skyforge",)"
            R"("question":"How did level 3 do?","requestId":"req-0000000000000001"}})");
  auto back = pending_from_text(*pending_to_text(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, record.token);
  EXPECT_EQ(back->request, record.request);
  // Text that is not UTF-8 cannot be written as JSON. The result is then empty, with no exception
  // for the caller to handle.
  EXPECT_FALSE(pending_to_text(PendingRequest{"gl_tovan_x", json{{"question", "bad \xff"}}}));
}

TEST(RecoveryText, PendingRequestReading) {
  // Key order and extra keys do not matter, and the request may be any JSON value, even null. A
  // repeated key is refused, since two tokens would leave open whose record it is.
  const struct { std::string text; bool ok; } cases[] = {
      {R"({"token":"t","request":{"a":1}})", true},
      {R"({"request":null,"token":"t","extra":[1]})", true},
      {R"({"token":"t"})", false},
      {R"({"token":7,"request":{}})", false},
      {R"({"token":"t","request":{},"token":"u"})", false},
      {R"(["t",{}])", false},
      {R"({"token":"t","request":{})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pending_from_text(c.text).has_value(), c.ok);
  }
}

TEST(RecoveryText, IndexRules) {
  const std::string longest(100, 'g');
  // A generation has 1 to 100 letters, digits, "_" or "-", and parts is a whole number from 1 to
  // 256. The fourth row adds one "g" to the 100. 1.0 is refused although it equals 1, because it
  // is not written as an integer.
  const struct { std::string text; bool ok; } cases[] = {
      {R"({"generation":"0f8e2c1a-1b2c-4d3e-8f00-123456789abc","parts":1})", true},
      {R"({"generation":"a_B-9","parts":256,"other":true})", true},
      {R"({"parts":3,"generation":")" + longest + R"("})", true},
      {R"({"generation":")" + longest + R"(g","parts":1})", false},
      {R"({"generation":"","parts":1})", false},
      {R"({"generation":"a/b","parts":1})", false},
      {R"({"generation":"a.b","parts":1})", false},
      {R"({"generation":"abc","parts":0})", false},
      {R"({"generation":"abc","parts":257})", false},
      {R"({"generation":"abc","parts":-1})", false},
      {R"({"generation":"abc","parts":1.0})", false},
      {R"({"generation":"abc","parts":"1"})", false},
      {R"({"generation":"abc"})", false},
      {R"({"generation":"abc","parts":1,"parts":2})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(index_from_text(c.text).has_value(), c.ok);
  }
  EXPECT_EQ(index_to_text(RecoveryIndex{"abc", 2}), R"({"generation":"abc","parts":2})");
}

TEST(RecoveryText, PiecesAreCutByCodePoints) {
  const std::string e_acute = "\xc3\xa9";         // 2 bytes
  const std::string snowman = "\xe2\x98\x83";     // 3 bytes
  const std::string emoji = "\xf0\x9f\x90\xa6";   // 4 bytes
  // Each row lists the expected characters per piece. 600 two-byte characters give 500 and 100,
  // where counting their 1200 bytes would give three pieces. The last row has 1 + 700 = 701
  // characters of 1, 3 and 4 bytes, so 500 and 201. Empty text gives no piece at all.
  const struct { std::string text; std::vector<std::size_t> chars; } cases[] = {
      {"", {}},
      {std::string(500, 'a'), {500}},
      {std::string(501, 'a'), {500, 1}},
      {std::string(1000, 'a'), {500, 500}},
      {[&] { std::string s; for (int i = 0; i < 600; ++i) s += e_acute; return s; }(), {500, 100}},
      {[&] { std::string s = "x"; for (int i = 0; i < 700; ++i) s += i % 2 ? snowman : emoji; return s; }(),
       {500, 201}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto pieces = cut_pieces(c.text);
    // The loop below indexes the expected counts by piece, so the sizes must agree before it runs.
    ASSERT_EQ(pieces.size(), c.chars.size());
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_TRUE(is_valid_utf8(pieces[i]));
      EXPECT_EQ(utf8_length(pieces[i]), c.chars[i]);
      joined += pieces[i];
    }
    EXPECT_EQ(joined, c.text);
  }
}

// A record whose JSON text is exactly `chars` code points long.
PendingRequest record_of_length(std::size_t chars, const std::string& filler = "a") {
  PendingRequest record{"gl_tovan_first", record_for("req-0000000000000001", "")};
  // Measured with an empty question, so it is the length of everything around it: 129 characters.
  // Asking for 500 then adds 371 fillers.
  const std::size_t base = utf8_length(*pending_to_text(record));
  std::string question;
  // The filler must be one code point that JSON writes unescaped, or the total would be off. A
  // length below the base adds nothing and gives a longer record than asked for.
  for (std::size_t i = base; i < chars; ++i) question += filler;
  record.request["question"] = question;
  return record;
}

TEST_F(Recovery, StoresFiveHundredCharactersInOnePieceAndMoreInTwo) {
  // 500 and 501 stand on either side of the piece limit, and 1500 is an exact multiple that must
  // not produce an empty fourth piece.
  for (const auto& [chars, parts] : {std::pair<std::size_t, std::uint32_t>{500, 1}, {501, 2}, {1500, 3}}) {
    SCOPED_TRACE(chars);
    const auto record = record_of_length(chars);
    ASSERT_EQ(utf8_length(*pending_to_text(record)), chars);
    save(record);
    const auto stored = index();
    EXPECT_EQ(stored.parts, parts);
    EXPECT_EQ(stored.generation.size(), 36u);
    // The rows share one store, so this also shows that the previous row's pieces were removed.
    // Left in place, the row of 501 characters would count 5 items instead of 4.
    EXPECT_EQ(store.size(), 2 + parts);  // connection, index, pieces
    auto back = read_pending_on_worker(&store);
    // The first half checks that the read worked, the second that it found a record.
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->request, record.request);
  }
}

TEST_F(Recovery, MultiByteQuestionIsCutByCharacters) {
  // The length is in characters, so the text takes far more than 1200 bytes. It must still give
  // three pieces, of 500, 500 and 200.
  const auto record = record_of_length(1200, "\xe6\xbc\xa2");  // a 3-byte character
  save(record);
  const auto stored = index();
  ASSERT_EQ(stored.parts, 3u);
  for (std::uint32_t i = 0; i < stored.parts; ++i) {
    auto piece = item(recovery_account(stored.generation, i));
    ASSERT_TRUE(piece);
    EXPECT_TRUE(is_valid_utf8(*piece));
    EXPECT_EQ(utf8_length(*piece), i < 2 ? 500u : 200u);
  }
  auto back = read_pending_on_worker(&store);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->request, record.request);
}

TEST_F(Recovery, ReplacingLeavesOnlyTheNewGeneration) {
  save(record_of_length(1200));
  const auto old_index = index();
  // A shorter record takes the place of a three-piece one, so simply overwriting by piece number
  // would leave two old pieces behind.
  save(PendingRequest{"gl_tovan_first", record_for("req-0000000000000002")});
  const auto new_index = index();
  // A new generation gives the new pieces their own account names, so they can be written while
  // the old ones are still needed.
  EXPECT_NE(new_index.generation, old_index.generation);
  for (std::uint32_t i = 0; i < old_index.parts; ++i) {
    EXPECT_FALSE(item(recovery_account(old_index.generation, i)));
  }
  EXPECT_EQ(store.size(), 2 + new_index.parts);
  auto back = read_pending_on_worker(&store);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->request, record_for("req-0000000000000002"));
}

TEST_F(Recovery, SaveWritesPiecesThenIndexThenRemovesOldPieces) {
  save(record_of_length(700));
  const auto old_index = index();
  // Without a budget this store passes the calls through and just logs them.
  CrashStore logged(store);
  ASSERT_TRUE(save_pending_on_worker(&logged, record_of_length(1100)));
  const auto new_index = index();
  // The old record has two pieces and the new one three. Until the index is written, it still
  // points to a complete old record; once it is written, it points to a complete new one. Writing
  // the index earlier, or removing old pieces before it, would open a gap in which a crash loses
  // the request.
  const std::vector<std::string> expected = {
      "read pending-request",
      "write " + recovery_account(new_index.generation, 0),
      "write " + recovery_account(new_index.generation, 1),
      "write " + recovery_account(new_index.generation, 2),
      "write pending-request",
      "remove " + recovery_account(old_index.generation, 0),
      "remove " + recovery_account(old_index.generation, 1),
  };
  EXPECT_EQ(logged.log(), expected);
}

TEST_F(Recovery, ClearRemovesTheIndexFirst) {
  save(PendingRequest{"gl_tovan_first", record_for("req-0000000000000001")});
  const auto stored = index();
  CrashStore logged(store);
  Environment logged_env = env_for(&logged);
  ASSERT_TRUE(clear_pending("req-0000000000000001", logged_env));
  std::vector<std::string> changes;
  for (const auto& entry : logged.log()) {
    // Reads are left out because this test is about the order of changes, not how often
    // clear_pending looks things up.
    if (!entry.starts_with("read ")) changes.push_back(entry);
  }
  // With the index gone first, an interrupted clear leaves pieces that nothing refers to. The
  // other order would leave an index pointing to missing pieces, which reads as an incomplete
  // record.
  const std::vector<std::string> expected = {"remove pending-request",
                                             "remove " + recovery_account(stored.generation, 0)};
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(store.size(), 1u);
}

// After a crash at any point of a save, the store reads as the old record or the new one.
TEST_F(Recovery, CrashAtAnyStepOfSaveLeavesAReadableRecord) {
  const PendingRequest old_record = record_of_length(900);
  // 129 characters of JSON and 1200 of question make 1329, so three pieces; the old record of 900
  // has two. A full save is then 3 writes, 1 index write and 2 removals, and the loop ends at
  // budget 6.
  const PendingRequest new_record{"gl_tovan_first", record_for("req-0000000000000002", std::string(1200, 'q'))};
  for (std::size_t budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    // A new store for each budget keeps leftovers of an earlier crash from changing the number of
    // steps.
    MemoryStore fresh;
    Environment fresh_env = env_for(&fresh);
    ASSERT_TRUE(save_pending_on_worker(&fresh, old_record));
    CrashStore crashing(fresh, budget);
    const auto saved = save_pending_on_worker(&crashing, new_record);
    // Reads the store under the crashing one, as a new start of the program would.
    auto back = read_pending_on_worker(&fresh);
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(*back);
    if (!crashing.crashed()) {
      ASSERT_TRUE(saved);
      EXPECT_EQ((*back)->request, new_record.request);
      break;
    }
    // The index is the fourth change (three new pieces first): from then on the new record
    // is in force, and failing to remove old pieces does not fail the save.
    EXPECT_EQ(saved.has_value(), budget >= 4);
    EXPECT_EQ((*back)->request, budget >= 4 ? new_record.request : old_record.request);
  }
}

TEST_F(Recovery, CrashAtAnyStepOfClearLeavesTheRecordOrNothing) {
  for (std::size_t budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    MemoryStore fresh;
    const Config config{"http://127.0.0.1:1", "http://127.0.0.1:2", "key", "gl_tovan_first", "", "", ""};
    // Clearing and showing a record compare its token with the saved connection, so this store
    // needs one too. The save test above works without it.
    fresh.put(SERVICE_NAME, "connection", config_to_text(config));
    ASSERT_TRUE(save_pending_on_worker(&fresh, record_of_length(1100)));
    CrashStore crashing(fresh, budget);
    Environment crashing_env = env_for(&crashing);
    const auto cleared = clear_pending("req-0000000000000001", crashing_env);
    Environment fresh_env = env_for(&fresh);
    auto shown = pending_request(fresh_env);
    ASSERT_TRUE(shown) << shown.error();
    if (!crashing.crashed()) {
      ASSERT_TRUE(cleared);
      EXPECT_TRUE(shown->is_null());
      break;
    }
    // The first change removes the index. With a budget of 0 it is still there and the record is
    // whole; from 1 on the record is gone, however many of its three pieces remain.
    EXPECT_EQ(shown->is_null(), budget >= 1);
  }
}

TEST_F(Recovery, MissingPieceIsIncompleteAndLeftAsItIs) {
  save(record_of_length(1400));
  const auto stored = index();
  ASSERT_EQ(stored.parts, 3u);
  // Taking the middle of three pieces leaves the index, the first and the last, so the gap is
  // found only by fetching every piece the index announces.
  ASSERT_TRUE(store.remove(SERVICE_NAME, recovery_account(stored.generation, 1)));
  const auto before = store.size();
  auto shown = pending_request(env);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), MSG_RECOVERY_INCOMPLETE);
  auto cleared = clear_pending("req-0000000000000001", env);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), MSG_RECOVERY_INCOMPLETE);
  // Nothing is deleted, even by the clear. A record that cannot be read cannot be matched to the
  // request id, so it stays.
  EXPECT_EQ(store.size(), before);
  EXPECT_TRUE(item(PENDING_ACCOUNT));
}

TEST_F(Recovery, ReadFailuresHaveTheirOwnMessages) {
  // An empty message marks a row that must succeed. The first four rows fail on the index alone,
  // with no pieces stored. In the sixth, neither piece is valid JSON on its own, so the pieces
  // must be joined before parsing. In the seventh all pieces are present but the joined text lacks
  // its last brace, which is "invalid" and not "incomplete".
  const struct { std::string index; std::vector<std::string> pieces; std::string message; } cases[] = {
      {R"({"generation":"g","parts":0})", {}, MSG_RECOVERY_INDEX_INVALID},
      {R"({"generation":"g","parts":257})", {}, MSG_RECOVERY_INDEX_INVALID},
      {R"({"generation":"g/h","parts":1})", {}, MSG_RECOVERY_INDEX_INVALID},
      {"{", {}, MSG_RECOVERY_INDEX_INVALID},
      {R"({"generation":"g","parts":2})", {R"({"token":"t",)"}, MSG_RECOVERY_INCOMPLETE},
      {R"({"generation":"g","parts":2})", {R"({"token":"t",)", R"("request":1})"}, ""},
      {R"({"generation":"g","parts":2})", {R"({"token":"t",)", R"("request":1)"}, MSG_RECOVERY_INVALID},
      {R"({"generation":"g","parts":1})", {R"({"request":1})"}, MSG_RECOVERY_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    MemoryStore fresh;
    fresh.put(SERVICE_NAME, PENDING_ACCOUNT, c.index);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) fresh.put(SERVICE_NAME, recovery_account("g", i), c.pieces[i]);
    auto read = read_pending_on_worker(&fresh);
    if (c.message.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(*read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.message);
    }
  }
  MemoryStore locked;
  locked.put(SERVICE_NAME, PENDING_ACCOUNT, R"({"generation":"g","parts":1})");
  locked.fail(MemoryStore::Op::Read, ItemError::Failure);
  // A store that cannot be read gives an error and not "no record"; otherwise a new question could
  // be sent while another is still pending.
  EXPECT_EQ(read_pending_on_worker(&locked).error(), MSG_RECOVERY_UNREADABLE);
  EXPECT_EQ(read_pending_on_worker(nullptr).error(), MSG_RECOVERY_UNAVAILABLE);
  MemoryStore empty;
  auto none = read_pending_on_worker(&empty);
  ASSERT_TRUE(none);
  // An empty store is a successful read without a record, so the result holds an empty optional.
  EXPECT_FALSE(*none);
}

// Each failing step of a save keeps the old record in force and leaves no new pieces.
TEST_F(Recovery, FailedSaveKeepsTheOldRecord) {
  const PendingRequest old_record{"gl_tovan_first", record_for("req-0000000000000001")};
  const PendingRequest new_record = record_of_length(1200);
  // The rows stop a save at three points: while writing pieces, at the index, and at the first
  // read of the index. Each has its own message.
  const struct { std::string op; std::string account_prefix; std::string message; } cases[] = {
      {"write", "recovery-", MSG_RECOVERY_SAVE},
      {"write", "pending-request", MSG_RECOVERY_INDEX_SAVE},
      {"read", "pending-request", MSG_RECOVERY_UNREADABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.account_prefix);
    MemoryStore fresh;
    ASSERT_TRUE(save_pending_on_worker(&fresh, old_record));
    const auto before = fresh.size();
    CrashStore refusing(fresh);
    std::size_t calls = 0;
    // The counter moves only for piece writes, because && stops at the first false part. The first
    // of them sees 0 and passes, the second sees 1 and is refused. Removals are never refused
    // here, so the save can take its first piece back.
    refusing.refuse = [&](std::string_view op, std::string_view account) {
      // For pieces, let the first one through so that the clean-up has work to do.
      return op == c.op && account.starts_with(c.account_prefix) &&
             (c.account_prefix != "recovery-" || calls++ > 0);
    };
    auto saved = save_pending_on_worker(&refusing, new_record);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.message);
    // The old record has an index and one piece, so the size stays at 2 if the new pieces were
    // cleaned up.
    EXPECT_EQ(fresh.size(), before);
    auto back = read_pending_on_worker(&fresh);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->request, old_record.request);
  }
  MemoryStore fresh;
  // The token ends in the first byte of a two-byte character, so the record cannot be encoded.
  // That is found before any write, and the store stays empty.
  EXPECT_EQ(save_pending_on_worker(&fresh, PendingRequest{"tok\xc3", json(nullptr)}).error(), MSG_RECOVERY_ENCODE);
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_EQ(save_pending_on_worker(nullptr, old_record).error(), MSG_RECOVERY_UNAVAILABLE);
}

// 256 pieces are the most a reader accepts; a longer record is refused before any write.
TEST_F(Recovery, RecordBeyondTheReadableBoundIsRefusedUpFront) {
  save(PendingRequest{"gl_tovan_first", record_for("req-0000000000000001")});
  const auto before = store.size();
  const auto old_index = index();

  // 256 pieces of 500 characters hold 128000. One character more would need a 257th piece, which
  // index_from_text refuses, so the record could be saved but never read back.
  auto too_large = save_pending_on_worker(&store, record_of_length(MAX_RECOVERY_PARTS * RECOVERY_PIECE_CHARS + 1));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), MSG_RECOVERY_TOO_LARGE);
  EXPECT_EQ(store.size(), before);
  // The same generation shows that the refused save did not touch the earlier record.
  EXPECT_EQ(index().generation, old_index.generation);

  // Exactly 128000 characters must still be saved and read back in full, so the bound itself is
  // allowed.
  const auto largest = record_of_length(MAX_RECOVERY_PARTS * RECOVERY_PIECE_CHARS);
  save(largest);
  EXPECT_EQ(index().parts, MAX_RECOVERY_PARTS);
  auto back = read_pending_on_worker(&store);
  ASSERT_TRUE(back && *back) << (back ? "" : back.error());
  EXPECT_EQ((*back)->request, largest.request);
}

TEST_F(Recovery, CommandsSeeOnlyTheCurrentConnectionsRecord) {
  auto none = pending_request(env);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  // Clearing when nothing is saved succeeds, so a repeated clear does no harm.
  EXPECT_TRUE(clear_pending("req-0000000000000001", env));  // nothing to clear

  save(PendingRequest{"gl_tovan_first", record_for("req-0000000000000001")});
  EXPECT_EQ(pending_request(env).value(), record_for("req-0000000000000001"));

  // Only the connection item changes; the saved record stays in the store and keeps its old token.
  connect("gl_tovan_second");
  EXPECT_TRUE(pending_request(env).value().is_null());
  EXPECT_EQ(clear_pending("req-0000000000000001", env).error(), MSG_RECOVERY_MISMATCH);
  EXPECT_TRUE(item(PENDING_ACCOUNT));

  connect("gl_tovan_first");
  // The token matches again, but the request id belongs to another request. A late clear for one
  // question must not remove the record of another.
  EXPECT_EQ(clear_pending("req-0000000000000002", env).error(), MSG_RECOVERY_MISMATCH);
  EXPECT_EQ(pending_request(env).value(), record_for("req-0000000000000001"));
  auto cleared = clear_pending("req-0000000000000001", env);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE(cleared->is_null());
  EXPECT_EQ(store.size(), 1u);  // only the connection
  EXPECT_TRUE(pending_request(env).value().is_null());
}

TEST_F(Recovery, ClearFailsWhenTheIndexCannotBeRemoved) {
  save(PendingRequest{"gl_tovan_first", record_for("req-0000000000000001")});
  CrashStore refusing(store);
  // Only the removal of the index is refused. Removing a piece may fail without failing a save,
  // but while the index stays the record is still pending, so the clear must report an error.
  refusing.refuse = [](std::string_view op, std::string_view account) {
    return op == "remove" && account == PENDING_ACCOUNT;
  };
  Environment refusing_env = env_for(&refusing);
  EXPECT_EQ(clear_pending("req-0000000000000001", refusing_env).error(), MSG_RECOVERY_CLEAR);
  // Read back in full through the plain store: the pieces are not touched once the index could not
  // be removed.
  EXPECT_EQ(pending_request(env).value(), record_for("req-0000000000000001"));
}

TEST_F(Recovery, CommandsNeedASavedConnection) {
  // Without a connection there is no token to compare a record with, so both commands stop there
  // and give the message that asks the user to connect.
  ASSERT_TRUE(store.remove(SERVICE_NAME, "connection"));
  EXPECT_EQ(pending_request(env).error(), "Connect your tovan first");
  EXPECT_EQ(clear_pending("req-0000000000000001", env).error(), "Connect your tovan first");
}

#if GLIMMERTON_THREAD_CHECKS
// The store operations rely on the credential worker's lock; called anywhere else, a
// checked build stops at once.
TEST_F(Recovery, StoreOperationsStopOffTheCredentialWorker) {
  // The "threadsafe" style runs the test program again for each death check. A plain fork would
  // copy just the calling thread, which is unreliable once other threads, such as the credential
  // worker, are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PendingRequest record{"gl_tovan_first", record_for("req-0000000000000001")};
  EXPECT_DEATH((void)read_pending(&store), "called off the credential worker");
  EXPECT_DEATH((void)save_pending(&store, record), "called off the credential worker");
  EXPECT_DEATH((void)recovery_index(&store), "called off the credential worker");
}
#endif

}  // namespace
}  // namespace glimmerton
