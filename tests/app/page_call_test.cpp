// What the shell accepts as a call from the page: the token, the size bound, the shape; and
// how an unknown name is quoted back.
#include <gtest/gtest.h>

#include <string>

#include "app/dispatch.hpp"
#include "app/page_call.hpp"

namespace glimmerton {
namespace {

// Checks read_page_call, which takes a message made of a token followed at once by one JSON object
// with kind, name and args. It gives back the parsed call or one of two errors: MSG_NOT_OUR_PAGE
// when the token does not match, MSG_BAD_CALL when the size or the shape is wrong. The tests put
// this token in front of their bodies and vary one part at a time. The last test covers how an
// unknown command's name is shortened and quoted for its error message.
const std::string TOKEN(64, 'a');

// The third row shows that spaces around the object and another key order are accepted, and that
// nested arguments come through unchanged.
TEST(PageCall, ReadsTheKindNameAndArgumentsOfACallThatCarriesTheToken) {
  const struct {
    std::string body;
    CallKind kind;
    const char* name;
    json args;
  } cases[] = {
      {R"({"kind":"command","name":"settings","args":{}})", CallKind::Command, "settings", json::object()},
      {R"({"kind":"builtin","name":"window.label","args":{"x":1}})", CallKind::Builtin, "window.label", {{"x", 1}}},
      {R"( {"args":{"events":{"$channel":3}},"name":"hosted_chat","kind":"command"} )", CallKind::Command,
       "hosted_chat", {{"events", {{"$channel", 3}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto call = read_page_call(TOKEN + c.body, TOKEN);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->kind, c.kind);
    EXPECT_EQ(call->name, c.name);
    EXPECT_EQ(call->args, c.args);
  }
}

TEST(PageCall, RefusesCallsWithoutTheTokenAsNotFromTheAppsPage) {
  const std::string body = R"({"kind":"command","name":"settings","args":{}})";
  std::string other = TOKEN;
  // Differs from the token in its last character only, so a comparison that stopped early would
  // let it through.
  other.back() = 'b';
  // In turn: no token, a wrong one, one character too few, an empty message, and a single
  // character of the token before the body.
  for (const std::string& message : {body, other + body, TOKEN.substr(0, 63), std::string(), "a" + body}) {
    SCOPED_TRACE(message);
    const auto call = read_page_call(message, TOKEN);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), MSG_NOT_OUR_PAGE);
  }
  // A shell without a token accepts nothing.
  ASSERT_FALSE(read_page_call(body, ""));
}

TEST(PageCall, RefusesAnythingButOneCallObjectWithinTheBound) {
  const std::string valid = R"({"kind":"command","name":"settings","args":{}})";
  const std::string padding(MAX_PAGE_CALL_BYTES, ' ');
  // JSON allows trailing spaces, so the padded message is still valid and its size is the only
  // thing under test.
  const std::string at_bound = TOKEN + valid + padding.substr(0, MAX_PAGE_CALL_BYTES - TOKEN.size() - valid.size());
  ASSERT_EQ(at_bound.size(), MAX_PAGE_CALL_BYTES);
  EXPECT_TRUE(read_page_call(at_bound, TOKEN));

  // Except for the row of x's, every row starts with the right token, so the fault lies in what
  // follows it. The first is the accepted message plus one byte. The NUL bytes are added as
  // std::string(1, '\0') because a plain literal would end at them.
  const std::string refused[] = {
      at_bound + " ",
      // Over the bound, the token is not even looked at.
      std::string(MAX_PAGE_CALL_BYTES + 1, 'x'),
      TOKEN + valid + std::string(1, '\0') + "garbage",
      TOKEN + std::string(1, '\0') + valid,
      TOKEN + R"({"kind":"command","name":"settings","args":{}} {})",
      TOKEN + R"({"kind":"command","name":"settings"})",
      TOKEN + R"({"kind":"command","name":"settings","args":[]})",
      TOKEN + R"({"kind":"command","name":7,"args":{}})",
      TOKEN + R"({"kind":"script","name":"settings","args":{}})",
      TOKEN + R"({"kind":"command","name":"settings","args":{},"args":{}})",
      TOKEN + R"(["command","settings",{}])",
      TOKEN + "not json",
      TOKEN,
  };
  for (const auto& message : refused) {
    // Some rows are as long as the size bound, so the trace shows only their start.
    SCOPED_TRACE(message.substr(0, 120));
    const auto call = read_page_call(message, TOKEN);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), MSG_BAD_CALL);
  }
}

// In double quotes, built without `"literal" + std::string`, which GCC 12 warns about.
std::string in_quotes(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  return quoted;
}

// std::string(n, c) repeats a single byte, while this also repeats characters of several bytes.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text.append(piece);
  return text;
}

TEST(UnknownCommandMessage, QuotesTheNameCutToSixtyFourCharacters) {
  // 63 characters and the ellipsis make 64, so the mark counts towards the limit.
  const std::string sixty_three(63, 'n');
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string cut = in_quotes(sixty_three + ellipsis);
  const std::string euro = "\xE2\x82\xAC";
  const std::string bird = "\xF0\x9F\x90\xA6";
  // Two birds after 63 letters make 65 characters and are cut. After 62 letters they make 64 and
  // stay, though that is 70 bytes.
  const struct {
    std::string name;
    std::string quoted;
  } cases[] = {
      {"nope", in_quotes("nope")},
      {"", in_quotes("")},
      {std::string(64, 'n'), in_quotes(std::string(64, 'n'))},
      {std::string(65, 'n'), cut},
      {std::string(50'000'000, 'n'), cut},
      // Characters, not bytes: 64 three-byte characters stay whole; a cut never splits one.
      {repeated(euro, 64), in_quotes(repeated(euro, 64))},
      {repeated(euro, 65), in_quotes(repeated(euro, 63) + ellipsis)},
      {sixty_three + bird + bird, cut},
      {std::string(62, 'n') + bird + bird, in_quotes(std::string(62, 'n') + bird + bird)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 80));
    EXPECT_EQ(quoted_name(c.name), c.quoted);
  }
  EXPECT_EQ(unknown_command_message(std::string(1000, 'n')), std::string("command ").append(cut).append(" not found"));
}

}  // namespace
}  // namespace glimmerton
