#include "connection/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace glimmerton {
namespace {

constexpr const char* INVALID = "Invalid server URL";
constexpr const char* NOT_ORIGIN = "Use an HTTPS server origin, or localhost for development";
constexpr const char* CREDENTIALS = "Enter the credentials required for this connection mode";

struct Ok {
  std::string value;
};
struct Err {
  std::string message;
};
using Expected = std::variant<Ok, Err>;

struct BaseCase {
  std::string input;
  Expected expected;
};

void expect_base_urls(const std::vector<BaseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    const auto result = base_url(c.input);
    if (const auto* ok = std::get_if<Ok>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, ok->value);
    } else {
      ASSERT_FALSE(result.has_value()) << "accepted as " << *result;
      EXPECT_EQ(result.error(), std::get<Err>(c.expected).message);
    }
  }
}

TEST(BaseUrl, ReturnsTheTypedOriginWithoutTrailingSlashes) {
  expect_base_urls({
      {"https://api.example.com", Ok{"https://api.example.com"}},
      {"https://api.example.com/", Ok{"https://api.example.com"}},
      {"https://api.example.com:8443/", Ok{"https://api.example.com:8443"}},
      {"https://api.example.com:443", Ok{"https://api.example.com:443"}},
      {"HTTPS://API.Example.COM/", Ok{"HTTPS://API.Example.COM"}},
      {"https://B\xC3\x9C" "cher.example/", Ok{"https://B\xC3\x9C" "cher.example"}},
      {"https://203.0.113.7", Ok{"https://203.0.113.7"}},
      {"https://[2001:db8::1]:8443/", Ok{"https://[2001:db8::1]:8443"}},
  });
}

TEST(BaseUrl, PlainHttpOnlyForTheThreeLocalHostForms) {
  expect_base_urls({
      {"http://localhost", Ok{"http://localhost"}},
      {"http://localhost:8080/", Ok{"http://localhost:8080"}},
      {"http://LOCALHOST:8080", Ok{"http://LOCALHOST:8080"}},
      {"http://127.0.0.1", Ok{"http://127.0.0.1"}},
      {"http://127.0.0.1:3000/", Ok{"http://127.0.0.1:3000"}},
      {"http://[::1]", Ok{"http://[::1]"}},
      {"http://[::1]:8080/", Ok{"http://[::1]:8080"}},
      // Other spellings that serialize to the accepted forms.
      {"http://[0:0:0:0:0:0:0:1]", Ok{"http://[0:0:0:0:0:0:0:1]"}},
      {"http://127.1", Ok{"http://127.1"}},
      {"http://0x7f.1:8080/", Ok{"http://0x7f.1:8080"}},
      {"http://2130706433", Ok{"http://2130706433"}},
      {"http://127.0.0.2", Err{NOT_ORIGIN}},
      {"http://0.0.0.0", Err{NOT_ORIGIN}},
      {"http://0", Err{NOT_ORIGIN}},
      {"http://[::2]", Err{NOT_ORIGIN}},
      {"http://[::ffff:127.0.0.1]", Err{NOT_ORIGIN}},
      {"http://localhost.", Err{NOT_ORIGIN}},
      {"http://localhost.example", Err{NOT_ORIGIN}},
      {"http://example.com", Err{NOT_ORIGIN}},
      {"http://api.example.com:80/", Err{NOT_ORIGIN}},
  });
}

TEST(BaseUrl, OtherSchemesFail) {
  expect_base_urls({
      {"ftp://localhost", Err{NOT_ORIGIN}},
      {"ws://localhost", Err{NOT_ORIGIN}},
      {"wss://api.example.com", Err{NOT_ORIGIN}},
      {"file:///", Err{NOT_ORIGIN}},
      {"file://localhost/", Err{NOT_ORIGIN}},
      {"https+x://api.example.com", Err{NOT_ORIGIN}},
      {"mailto:ops@example.com", Err{NOT_ORIGIN}},
  });
}

TEST(BaseUrl, AnythingBeyondTheOriginFailsRatherThanBeingCutAway) {
  expect_base_urls({
      {"https://api.example.com/v1", Err{NOT_ORIGIN}},
      {"https://api.example.com/v1/", Err{NOT_ORIGIN}},
      {"https://api.example.com?", Err{NOT_ORIGIN}},
      {"https://api.example.com/?", Err{NOT_ORIGIN}},
      {"https://api.example.com?a=1", Err{NOT_ORIGIN}},
      {"https://api.example.com#", Err{NOT_ORIGIN}},
      {"https://api.example.com/#top", Err{NOT_ORIGIN}},
      {"https://user@api.example.com", Err{NOT_ORIGIN}},
      {"https://user:secret@api.example.com", Err{NOT_ORIGIN}},
      {"https://:secret@api.example.com", Err{NOT_ORIGIN}},
      {"https://api.example.com//", Err{NOT_ORIGIN}},
      {"http://localhost:8080/api", Err{NOT_ORIGIN}},
  });
}

TEST(BaseUrl, TextsThatAreNotUrls) {
  expect_base_urls({
      {"", Err{INVALID}},
      {"api.example.com", Err{INVALID}},
      {"localhost", Err{INVALID}},
      {"127.0.0.1:8080", Err{INVALID}},
      {"//api.example.com", Err{INVALID}},
      {"https://", Err{INVALID}},
      {"https://exa mple.com", Err{INVALID}},
      {"https://api.example.com:99999", Err{INVALID}},
      {"https://api.example.com:https", Err{INVALID}},
      {"https://[::1", Err{INVALID}},
      {"http://1.2.3.09", Err{INVALID}},
      // A host name, ":" and a port parse as a URL whose scheme is the host name.
      {"api.example.com:8080", Err{NOT_ORIGIN}},
      {"localhost:8080", Err{NOT_ORIGIN}},
  });
}

TEST(BaseUrl, RefusesTextsWhoseStoredFormWouldNotBeTheCheckedOrigin) {
  // The parser silently drops these characters, and the text is stored as typed.
  expect_base_urls({
      {" https://api.example.com", Err{INVALID}},
      {"https://api.example.com/ ", Err{INVALID}},
      {"https://api.example.com\n", Err{INVALID}},
      {"https://api.exa\tmple.com", Err{INVALID}},
      {"https://api.example.com\r\n", Err{INVALID}},
      // Parses with the path "/", but the stored text followed by "/v1" would not be a
      // request to "/v1".
      {"https://api.example.com\\", Err{NOT_ORIGIN}},
      // Where the parse fails, or the origin check fails anyway, that message stands.
      {"http://ho\tst/", Err{NOT_ORIGIN}},
      {" ftp://api.example.com", Err{NOT_ORIGIN}},
      {"https://api.example.com/v1\n", Err{NOT_ORIGIN}},
      {"https://api.example.com/?\t", Err{NOT_ORIGIN}},
      {"\thttps://exa mple.com", Err{INVALID}},
      {" ", Err{INVALID}},
      {"http://local\thost:8080", Err{INVALID}},
  });
}

// Hosts go through the standard's IDNA processing: symbols that UTS #46 keeps but
// IDNA2008 disallows pass; what the standard refuses stays refused.
TEST(BaseUrl, SymbolHostsFollowTheUrlStandard) {
  expect_base_urls({
      {"https://%e2%98%83", Ok{"https://%e2%98%83"}},
      {"https://\xE2\x98\x83.example/", Ok{"https://\xE2\x98\x83.example"}},
      {"https://xn--n3h.example", Ok{"https://xn--n3h.example"}},
      {"https://\xF0\x9F\x92\xA9.example", Ok{"https://\xF0\x9F\x92\xA9.example"}},
      {"https://\xEE\x80\x80.example", Err{INVALID}},  // private use: disallowed by the standard too
      {"https://\xEF\xBF\xBD.example", Err{INVALID}},  // U+FFFD
  });
}

Config valid_key_config() {
  return Config{"https://api.example.com/", "https://app.example.com", "key", "gl_tovan_abc",
                "", "", ""};
}

Config valid_byok_config() {
  return Config{"https://api.example.com", "https://app.example.com/", "byok", "",
                "sk-provider", "gl_mcp_abc", "claude-model"};
}

struct CredentialCase {
  std::string name;
  Config input;
  bool ok;
};

TEST(ValidateConnection, AppliesTheCredentialRuleOfTheMode) {
  auto key = [](std::string token) {
    Config c = valid_key_config();
    c.token = std::move(token);
    return c;
  };
  auto byok = [](std::string provider, std::string mcp, std::string model) {
    Config c = valid_byok_config();
    c.provider_key = std::move(provider);
    c.mcp_key = std::move(mcp);
    c.model = std::move(model);
    return c;
  };
  auto with_mode = [](Config c, std::string mode) {
    c.mode = std::move(mode);
    return c;
  };
  const std::vector<CredentialCase> cases = {
      {"key: token exactly the prefix", key("gl_tovan_"), true},
      {"key: token one short of the prefix", key("gl_tovan"), false},
      {"key: leading space", key(" gl_tovan_abc"), false},
      {"key: capitals", key("GL_TOVAN_abc"), false},
      {"key: empty token", key(""), false},
      {"key: an MCP key as token", key("gl_mcp_abc"), false},
      {"byok: provider key of one space", byok(" ", "gl_mcp_abc", "m"), true},
      {"byok: MCP key exactly the prefix", byok("p", "gl_mcp_", "m"), true},
      {"byok: model with surrounding spaces", byok("p", "gl_mcp_abc", "  m  "), true},
      {"byok: model of a zero-width space", byok("p", "gl_mcp_abc", "\xE2\x80\x8B"), true},
      {"byok: empty provider key", byok("", "gl_mcp_abc", "m"), false},
      {"byok: MCP key one short of the prefix", byok("p", "gl_mcp", "m"), false},
      {"byok: MCP key in capitals", byok("p", "GL_MCP_abc", "m"), false},
      {"byok: analyst key as MCP key", byok("p", "gl_tovan_abc", "m"), false},
      {"byok: empty model", byok("p", "gl_mcp_abc", ""), false},
      {"byok: model of spaces", byok("p", "gl_mcp_abc", "   "), false},
      {"byok: model of Unicode white space",
       byok("p", "gl_mcp_abc", "\t\n\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85"), false},
      {"signin is never saved here", with_mode(valid_key_config(), "signin"), false},
      {"mode compared exactly", with_mode(valid_key_config(), "Key"), false},
      {"mode not trimmed", with_mode(valid_key_config(), "key "), false},
      {"empty mode", with_mode(valid_key_config(), ""), false},
      {"key mode with only BYOK credentials", with_mode(valid_byok_config(), "key"), false},
      {"byok mode with only a key", with_mode(valid_key_config(), "byok"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_connection(c.input);
    if (c.ok) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), CREDENTIALS);
    }
  }
}

TEST(ValidateConnection, KeyModeStoresTheRecordWithByokFieldsEmptied) {
  Config input = valid_key_config();
  input.provider_key = "sk-provider";
  input.mcp_key = "gl_mcp_abc";
  input.model = " model as sent ";
  const auto result = validate_connection(input);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (Config{"https://api.example.com", "https://app.example.com", "key",
                             "gl_tovan_abc", "", "", " model as sent "}));
}

TEST(ValidateConnection, ByokModeStoresTheRecordWithTheTokenEmptied) {
  Config input = valid_byok_config();
  input.token = "gl_tovan_abc";
  input.model = "  claude-model \t";
  const auto result = validate_connection(input);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (Config{"https://api.example.com", "https://app.example.com", "byok", "",
                             "sk-provider", "gl_mcp_abc", "  claude-model \t"}));
}

TEST(ValidateConnection, TheFirstFailingCheckDecides) {
  struct Case {
    std::string name;
    std::string base, dashboard;
    bool credentials_ok;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad base beats missing credentials", "example.com", "https://app.example.com", false, INVALID},
      {"base before dashboard", "http://example.com", "", false, NOT_ORIGIN},
      {"dashboard before credentials", "https://api.example.com", "https://app.example.com/x",
       false, NOT_ORIGIN},
      {"dashboard not a URL", "https://api.example.com", "", true, INVALID},
      {"only the credentials", "https://api.example.com", "https://app.example.com", false,
       CREDENTIALS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config input = valid_key_config();
    input.base = c.base;
    input.dashboard = c.dashboard;
    if (!c.credentials_ok) input.token = "";
    const auto result = validate_connection(input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
  }
}

// ---- JSON form ------------------------------------------------------------------------

const Config SAMPLE{"https://api.example.com", "https://app.example.com", "byok", "",
                    "sk-ant", "gl_mcp_x", "claude"};
const std::string SAMPLE_TEXT =
    R"({"base":"https://api.example.com","dashboard":"https://app.example.com","mode":"byok",)"
    R"("token":"","providerKey":"sk-ant","mcpKey":"gl_mcp_x","model":"claude"})";

TEST(ConfigJson, WritesCompactWithTheFixedKeyOrder) {
  EXPECT_EQ(config_to_text(SAMPLE), SAMPLE_TEXT);
}

TEST(ConfigJson, WritesStandardEscapes) {
  Config config{};
  config.model = "q\"b\\s/n\nt\tc\x01\x7f\xC3\xA9";
  EXPECT_EQ(config_to_text(config),
            R"({"base":"","dashboard":"","mode":"","token":"","providerKey":"","mcpKey":"",)"
            R"("model":"q\"b\\s/n\nt\tc\u0001)" "\x7f\xC3\xA9\"}");
  const auto back = config_from_text(config_to_text(config));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, config);
}

TEST(ConfigJson, WritingNeverThrowsOnBytesThatAreNotUtf8) {
  Config config = SAMPLE;
  config.token = "bad\xff\xfe";
  std::string text;
  EXPECT_NO_THROW(text = config_to_text(config));
  const auto back = config_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, "bad\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ConfigJson, ReadsKeysInAnyOrderAndIgnoresUnknownKeys) {
  const auto config = config_from_text(
      R"({"model":"claude","mcpKey":"gl_mcp_x","providerKey":"sk-ant","token":"",)"
      R"("mode":"byok","dashboard":"https://app.example.com","base":"https://api.example.com",)"
      R"("extra":{"nested":[1,null]},"more":null})");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, SAMPLE);
  EXPECT_EQ(config_from_text(SAMPLE_TEXT), SAMPLE);
  EXPECT_EQ(config_from_text(" \n" + SAMPLE_TEXT + "\n"), SAMPLE);
}

TEST(ConfigJson, RefusesRecordsThatDoNotMatch) {
  const auto replace = [](const std::string& from, const std::string& to) {
    std::string text = SAMPLE_TEXT;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing model", replace(R"(,"model":"claude")", "")},
      {"missing base", replace(R"("base":"https://api.example.com",)", "")},
      {"null token", replace(R"("token":"")", R"("token":null)")},
      {"number model", replace(R"("model":"claude")", R"("model":4)")},
      {"boolean mode", replace(R"("mode":"byok")", R"("mode":true)")},
      {"object key", replace(R"("mcpKey":"gl_mcp_x")", R"("mcpKey":{})")},
      {"key given twice", replace(R"("model":"claude")", R"("model":"claude","model":"claude")")},
      {"unknown key given twice", replace(R"("model":"claude")", R"("model":"claude","x":1,"x":2)")},
      {"wrong key case", replace(R"("providerKey")", R"("providerkey")")},
      {"snake case key", replace(R"("mcpKey")", R"("mcp_key")")},
      {"array", "[" + SAMPLE_TEXT + "]"},
      {"nested 100,000 deep",
       replace(R"("model":"claude")",
               std::string(R"("model":"claude","x":)").append(100'000, '[').append(100'000, ']'))},
      {"string", R"("config")"},
      {"null", "null"},
      {"empty text", ""},
      {"truncated", SAMPLE_TEXT.substr(0, SAMPLE_TEXT.size() - 1)},
      {"trailing text", SAMPLE_TEXT + "x"},
      {"two documents", SAMPLE_TEXT + SAMPLE_TEXT},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(config_from_text(text), std::nullopt) << text;
  }
}

TEST(ConfigJson, ReadsFromAJsonValue) {
  json value = json::parse(SAMPLE_TEXT);
  EXPECT_EQ(config_from_json(value), SAMPLE);
  value["unknown"] = 1;
  EXPECT_EQ(config_from_json(value), SAMPLE);
  value.erase("mcpKey");
  EXPECT_EQ(config_from_json(value), std::nullopt);
  EXPECT_EQ(config_from_json(json::array()), std::nullopt);
  EXPECT_EQ(config_from_json(json("text")), std::nullopt);
  EXPECT_EQ(config_from_json(json()), std::nullopt);
}

}  // namespace
}  // namespace glimmerton
