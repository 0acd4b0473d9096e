/*
 * Tests the text form of a journal. journal_to_text writes the events and then the four counters
 * as compact JSON, and parse_journal reads that text back or returns an error kind. Cases are
 * assembled from strings, with stats_text filling in a valid counters object, so that each row of
 * the strictness table departs from good input in one respect.
 */
#include <gtest/gtest.h>

#include "telemetry_core/retry_spool.hpp"
#include "telemetry_core/sample_events.hpp"

namespace glimmerton {
namespace {

using testing::sample_event;

// The default is the counters object of an empty journal. Callers pass their own members, without
// the braces, to plant a missing, extra or malformed counter.
std::string stats_text(const std::string& counters = "\"queued\":0,\"dropped\":0,\"replayed\":0,\"expired\":0") {
  return "\"stats\":{" + counters + "}";
}

TEST(Journal, WritesEventsThenStatsCompactly) {
  Journal journal;
  journal.events = {sample_event(1, 10, SessionStarted{}), sample_event(2, 20, Invoked{})};
  // The third counter is the largest unsigned 64-bit value. It must survive the round trip below
  // exactly, which reading it through a double or a signed integer would not allow.
  journal.stats = {2, 3, 18446744073709551615ull, 5};
  EXPECT_EQ(journal_to_text(journal),
            "{\"events\":[" + to_json_text(journal.events[0]) + "," + to_json_text(journal.events[1]) +
                "]," + stats_text("\"queued\":2,\"dropped\":3,\"replayed\":18446744073709551615,\"expired\":5") +
                "}");
  EXPECT_EQ(parse_journal(journal_to_text(journal)), journal);
  EXPECT_EQ(journal_to_text(Journal{}), "{\"events\":[]," + stats_text() + "}");
}

// An empty text is accepted, whereas the table below refuses a single space. Emptiness is
// therefore a case of its own and not a matter of skipping whitespace.
TEST(Journal, EmptyTextIsTheEmptyJournal) {
  const auto journal = parse_journal("");
  ASSERT_TRUE(journal);
  EXPECT_EQ(*journal, Journal{});
}

TEST(Journal, ReadingIsStrict) {
  const std::string good_event = to_json_text(sample_event(1, 10, Invoked{}));
  // to_json_text writes an event without judging it, so the wrong schema number reaches the parser
  // as well-formed JSON and must be reported as Schema rather than Json.
  const std::string bad_schema = [] {
    Event e = sample_event(2, 10, Invoked{});
    e.schema_version = 2;
    return to_json_text(e);
  }();
  // An Invoked event needs a skill. The table puts this event after a good one, so a parser that
  // checked just the first element, or kept the good part, would fail.
  const std::string invalid_event = [] {
    Event e = sample_event(3, 10, Invoked{});
    e.skill.reset();
    return to_json_text(e);
  }();
  const struct {
    const char* what;
    std::string text;
    // No value here means that the text must be accepted.
    std::optional<ErrorKind> error;
  } cases[] = {
      {"no events", "{\"events\":[]," + stats_text() + "}", std::nullopt},
      {"one event", "{\"events\":[" + good_event + "]," + stats_text() + "}", std::nullopt},
      {"keys in other order", "{" + stats_text() + ",\"events\":[]}", std::nullopt},
      {"whitespace", " {\n\"events\" : [ ] , " + stats_text() + " }\n", std::nullopt},
      {"extra top-level key", "{\"events\":[]," + stats_text() + ",\"x\":1}", ErrorKind::Json},
      {"stats missing", "{\"events\":[]}", ErrorKind::Json},
      {"events missing", "{" + stats_text() + "}", ErrorKind::Json},
      {"events not an array", "{\"events\":{}," + stats_text() + "}", ErrorKind::Json},
      {"extra counter", "{\"events\":[]," +
                            stats_text("\"queued\":0,\"dropped\":0,\"replayed\":0,\"expired\":0,\"lost\":0") +
                            "}",
       ErrorKind::Json},
      {"counter missing", "{\"events\":[]," + stats_text("\"queued\":0,\"dropped\":0,\"replayed\":0") + "}",
       ErrorKind::Json},
      {"negative counter",
       "{\"events\":[]," + stats_text("\"queued\":0,\"dropped\":-1,\"replayed\":0,\"expired\":0") + "}",
       ErrorKind::Json},
      {"float counter",
       "{\"events\":[]," + stats_text("\"queued\":0,\"dropped\":1.0,\"replayed\":0,\"expired\":0") + "}",
       ErrorKind::Json},
      {"counter over 64 bits",
       "{\"events\":[]," +
           stats_text("\"queued\":0,\"dropped\":18446744073709551616,\"replayed\":0,\"expired\":0") + "}",
       ErrorKind::Json},
      {"duplicate key", "{\"events\":[],\"events\":[]," + stats_text() + "}", ErrorKind::Json},
      {"not JSON", "{\"events\":[", ErrorKind::Json},
      {"only whitespace", " ", ErrorKind::Json},
      {"array", "[]", ErrorKind::Json},
      {"malformed event", "{\"events\":[{\"schema_version\":1}]," + stats_text() + "}", ErrorKind::Json},
      {"event of schema 2", "{\"events\":[" + bad_schema + "]," + stats_text() + "}", ErrorKind::Schema},
      {"invalid event", "{\"events\":[" + good_event + "," + invalid_event + "]," + stats_text() + "}",
       ErrorKind::Invalid},
      {"over 4 MiB", std::string(MAX_JOURNAL_BYTES + 1, ' '), ErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto journal = parse_journal(c.text);
    if (c.error) {
      ASSERT_FALSE(journal);
      EXPECT_EQ(journal.error().kind, *c.error);
    } else {
      EXPECT_TRUE(journal);
    }
  }
}

// Exactly 1024 events pass and 1025 fail.
TEST(Journal, AtMost1024Events) {
  Journal journal;
  for (unsigned i = 0; i < MAX_JOURNAL_EVENTS; ++i) journal.events.push_back(sample_event(i, i));
  EXPECT_TRUE(parse_journal(journal_to_text(journal)));
  // The loop used IDs 0 to 1023, so 5000 is new and the refusal comes from the count, not from a
  // repeated ID.
  journal.events.push_back(sample_event(5000, 5000));
  const auto over = parse_journal(journal_to_text(journal));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ErrorKind::Invalid);
}

}  // namespace
}  // namespace glimmerton
