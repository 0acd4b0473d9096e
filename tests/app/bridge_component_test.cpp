// The real tovan-bridge as a child process against the real stand-in of the service, with
// the in-memory vault for the quick cases and the real Secret Service (a private
// gnome-keyring) where the saved connection itself is under test.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "app/bridge_process.hpp"
#include "app/links.hpp"
#include "support/keyring.hpp"
#include "support/process.hpp"
#include "support/standin.hpp"

namespace glimmerton {
namespace {

using testing::BridgeProcess;
using testing::BRIDGE_PATH;
using testing::run_process;
using testing::secret_tool;
using testing::shared_keyring;
using testing::Standin;

// What a redirect from the service turns into. The bridge reports the status instead of following
// it, for sign-in, polling and the update check alike.
constexpr const char* MSG_STATUS_302 = "Server returned HTTP 302. Check connection, permissions and balance.";
constexpr const char* MSG_CONNECT_FIRST = "Connect your tovan first";

// Gives the result of a successful answer. Without an "ok" member it gives a string that quotes
// the answer, so a failed comparison prints what came instead. A result of null still counts as
// success, because the test is for the member and not its value.
json ok(const json& answer) { return answer.contains("ok") ? answer["ok"] : json("<no ok: " + to_compact(answer) + ">"); }
// The counterpart of ok() for failures. The error must be a string; for anything else the quoted
// answer is returned and matches no expected message.
std::string error(const json& answer) {
  return answer.contains("error") && answer["error"].is_string() ? answer["error"].get<std::string>()
                                                                 : "<no error: " + to_compact(answer) + ">";
}

// Uses base for the dashboard too, so a trailing slash passed in ends up in both members. The
// provider key is filled in although this mode has no use for it; the keyring test expects it to
// be saved as an empty string.
json key_connection(const std::string& base, const std::string& token = "gl_tovan_pasted_key_0123") {
  return json{{"base", base},           {"dashboard", base}, {"mode", "key"}, {"token", token},
              {"providerKey", "sk-ignored"}, {"mcpKey", ""},      {"model", "m1"}};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin.ok()); }

  std::vector<std::string> memory(std::vector<std::string> more = {}) {
    std::vector<std::string> options = {"--vault=memory", "--website=" + standin.origin()};
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }

  Standin standin;
};

// Walks one sign-in through all its states with a single bridge process: started, saved but not
// approved, approved, then removed. The steps depend on each other, since the later calls use the
// connection that begin_login saved.
TEST_F(BridgeTest, DeviceSignInFromStartToApproval) {
  BridgeProcess bridge(memory());
  // The dashboard is typed with a trailing slash; the approval page must not double it.
  const json begun = bridge.call(1, "begin_login", {{"base", standin.origin()}, {"dashboard", standin.origin() + "/"}});
  ASSERT_TRUE(begun.contains("ok")) << begun;
  const json result = begun["ok"];
  ASSERT_TRUE(result["code"].is_string());
  const std::string code = result["code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-F]{4}-[0-9A-F]{4}"))) << code;
  // Compares the whole object, so the answer may hold only these three members. The login token
  // the service issued is not among them.
  EXPECT_EQ(result, (json{{"browserOpened", true}, {"code", code}, {"expiresIn", 600}}));
  // Keys of the answer come in byte order.
  EXPECT_NE(bridge.output().find("{\"browserOpened\":true,\"code\":\"" + code + "\",\"expiresIn\":600}"),
            std::string::npos);
  const std::string page = standin.origin() + "/settings/desktop?code=" + code;
  ASSERT_EQ(bridge.opened(), std::vector<std::string>{page});
  const auto approval_page = standin.request("GET", "/settings/desktop?code=" + code);
  EXPECT_EQ(approval_page.status, 200);
  EXPECT_NE(approval_page.body.find(code), std::string::npos);

  // The sign-in is saved at once, before anyone approves it, so settings already says connected.
  // The dashboard has lost the slash it was typed with.
  EXPECT_EQ(ok(bridge.call(2, "settings")), (json{{"base", standin.origin()},
                                                  {"connected", true},
                                                  {"dashboard", standin.origin()},
                                                  {"mode", "signin"},
                                                  {"model", ""}}));
  // Waiting for approval is a normal result of false and not an error.
  EXPECT_EQ(ok(bridge.call(3, "poll_login")), json(false));
  // The saved token exists but is not approved yet, so the service turns it away.
  EXPECT_EQ(error(bridge.call(4, "games")), "Server returned HTTP 401. Check connection, permissions and balance.");

  // The user approves on the dashboard page, as the browser would post it.
  EXPECT_EQ(standin.request("POST", "/settings/desktop/approve", "code=" + code, "application/x-www-form-urlencoded").status,
            200);
  EXPECT_EQ(ok(bridge.call(5, "poll_login")), json(true));
  const json listed = ok(bridge.call(6, "games"));
  ASSERT_TRUE(listed.contains("games")) << listed;
  // Pins the number of games, so that the comparison below cannot pass with two empty lists.
  EXPECT_EQ(listed["games"].size(), 3u);
  EXPECT_EQ(listed, (json{{"games", standin.state()["games"]}}));  // passed on as the service sent it

  // Unlike the approval page opened at the start, this address carries no code.
  EXPECT_EQ(ok(bridge.call(7, "open_dashboard")), json(nullptr));
  EXPECT_EQ(bridge.opened().back(), standin.origin() + "/settings/desktop");

  // Cancelling removes the sign-in; polling then has nothing to poll with.
  EXPECT_EQ(ok(bridge.call(8, "disconnect")), json(nullptr));
  EXPECT_EQ(error(bridge.call(9, "poll_login")), MSG_CONNECT_FIRST);
  EXPECT_EQ(ok(bridge.call(10, "settings")), (json{{"connected", false}}));
  // Nothing is saved any more, so removing it a second time is an error.
  EXPECT_EQ(error(bridge.call(11, "disconnect")), "Could not remove credentials");
  EXPECT_EQ(bridge.finish(), 0);
  // The polls and the later calls did not start another sign-in.
  EXPECT_EQ(standin.state()["counters"]["device.start"], 1);
}

// A browser that fails to open is not an error of begin_login. The caller learns of it from
// browserOpened, still gets the code, and the sign-in is saved as usual.
TEST_F(BridgeTest, SignInStillSavesWhenTheBrowserCannotOpen) {
  BridgeProcess bridge(memory({"--browser=fail"}));
  const json result = ok(bridge.call(1, "begin_login", {{"base", standin.origin()}, {"dashboard", standin.origin()}}));
  EXPECT_EQ(result["browserOpened"], json(false));
  EXPECT_EQ(result["expiresIn"], 600);
  EXPECT_TRUE(bridge.opened().empty());
  EXPECT_EQ(ok(bridge.call(2, "settings"))["mode"], "signin");
}

TEST_F(BridgeTest, SignInFailuresChangeNothing) {
  BridgeProcess bridge(memory());
  // Saved first, so that there is something a failed sign-in could wrongly replace. The check of
  // the mode near the end relies on it.
  ASSERT_EQ(ok(bridge.call(1, "save_connection", {{"connection", key_connection(standin.origin())}})), json(nullptr));

  // Origins are checked before anything is sent.
  EXPECT_EQ(error(bridge.call(2, "begin_login", {{"base", "http://example.com"}, {"dashboard", standin.origin()}})),
            "Use an HTTPS server origin, or localhost for development");
  EXPECT_EQ(error(bridge.call(3, "begin_login", {{"base", standin.origin()}, {"dashboard", "dashboard"}})),
            "Invalid server URL");
  // Read with a default, because a counter for a request that was never made may be missing.
  EXPECT_EQ(standin.state()["counters"].value("device.start", 0), 0);

  const struct {
    const char* scenario;
    std::string message;
  } cases[] = {
      {R"("redirect")", MSG_STATUS_302},
      {"500", "Server returned HTTP 500. Check connection, permissions and balance."},
      {R"("html")", "Invalid login response"},
      {R"("invalid-json")", "Invalid login response"},
      {R"("cut-body")", "Invalid login response"},
      {R"({"json": {"token": "sk_live_123456789", "code": "7F3A"}})", "Invalid login token"},
      {R"({"json": {"token": "gl_tovan_abcdef", "code": 7}})", "Missing login code"},
      {R"({"json": {"token": "gl_tovan_abcdef", "code": "7F3G"}})", "Invalid login code"},
  };
  // Starts above the ids used so far. The eight cases take 11 to 18, clear of 99 and 100 below.
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    standin.set_scenario("device.start", c.scenario);
    EXPECT_EQ(error(bridge.call(++id, "begin_login", {{"base", standin.origin()}, {"dashboard", standin.origin()}})),
              c.message);
  }
  // The redirect was not followed: its target was never asked for.
  EXPECT_EQ(standin.state()["counters"].value("GET /moved", 0), 0);
  EXPECT_TRUE(bridge.opened().empty());
  // The pasted key from the first call is still the saved connection after all the failed
  // sign-ins.
  EXPECT_EQ(ok(bridge.call(99, "settings"))["mode"], "key");

  // Polling asks the service with whatever connection is saved, here a pasted key, so a redirect
  // shows up as its status in this case too.
  standin.set_scenario("device.status", R"("redirect")");
  EXPECT_EQ(error(bridge.call(100, "poll_login")), MSG_STATUS_302);
}

// Covers both modes that save_connection accepts. Each save replaces the one before, and a refused
// save leaves the last good one in place.
TEST_F(BridgeTest, SavesPastedAndBringYourOwnConnections) {
  BridgeProcess bridge(memory());
  // The slash goes into both the server and the dashboard address, and settings must show both
  // without it.
  EXPECT_EQ(ok(bridge.call(1, "save_connection", {{"connection", key_connection(standin.origin() + "/")}})), json(nullptr));
  EXPECT_EQ(ok(bridge.call(2, "settings")), (json{{"base", standin.origin()},
                                                  {"connected", true},
                                                  {"dashboard", standin.origin()},
                                                  {"mode", "key"},
                                                  {"model", "m1"}}));

  json byok = {{"base", standin.origin()}, {"dashboard", standin.origin()}, {"mode", "byok"}, {"token", "gl_tovan_x"},
               {"providerKey", "sk-provider"}, {"mcpKey", "gl_mcp_key"}, {"model", "claude-model"}};
  EXPECT_EQ(ok(bridge.call(3, "save_connection", {{"connection", byok}})), json(nullptr));
  EXPECT_EQ(ok(bridge.call(4, "settings"))["mode"], "byok");
  // Bring your own AI takes no game: an empty list, and the service is not asked.
  EXPECT_EQ(ok(bridge.call(5, "games")), (json{{"games", json::array()}}));
  EXPECT_EQ(standin.state()["counters"].value("games", 0), 0);

  // The first row has a token with the right prefix but the mode "signin", which this command does
  // not take; that mode is saved by begin_login. The second token stops before the underscore of
  // the prefix. The third uses plain HTTP to a host that is not local.
  const struct {
    json connection;
    std::string message;
  } refused[] = {
      {{{"base", standin.origin()}, {"dashboard", standin.origin()}, {"mode", "signin"}, {"token", "gl_tovan_abc"},
        {"providerKey", ""}, {"mcpKey", ""}, {"model", ""}},
       "Enter the credentials required for this connection mode"},
      {key_connection(standin.origin(), "gl_tovan"), "Enter the credentials required for this connection mode"},
      {key_connection("http://glimmerton.example"), "Use an HTTPS server origin, or localhost for development"},
  };
  int id = 10;
  for (const auto& c : refused) {
    SCOPED_TRACE(to_compact(c.connection));
    EXPECT_EQ(error(bridge.call(++id, "save_connection", {{"connection", c.connection}})), c.message);
  }
  // Still the mode saved by the third call, so none of the refused connections was stored.
  EXPECT_EQ(ok(bridge.call(20, "settings"))["mode"], "byok");
}

// Arguments are checked before a command does anything. The message names the command, the
// argument and what was wrong, and the last two checks show that nothing was saved or sent.
TEST_F(BridgeTest, RejectsMissingAndIllTypedArgumentsNamingCommandAndKey) {
  // Together with the null token below, a connection that is a map but has a bad member. Such an
  // error is reported under the outer argument "connection".
  json no_model = key_connection(standin.origin());
  no_model.erase("model");
  json null_token = key_connection(standin.origin());
  null_token["token"] = nullptr;
  const struct {
    std::string cmd;
    json args;
    std::string message;
  } cases[] = {
      {"begin_login", {{"dashboard", "https://a.example"}},
       R"(invalid args "base" for command "begin_login": missing required key)"},
      {"begin_login", {{"base", 5}, {"dashboard", "https://a.example"}},
       R"(invalid args "base" for command "begin_login": invalid type: number, expected a string)"},
      {"begin_login", {{"base", "https://a.example"}, {"dashboard", nullptr}},
       R"(invalid args "dashboard" for command "begin_login": invalid type: null, expected a string)"},
      {"save_connection", json::object(), R"(invalid args "connection" for command "save_connection": missing required key)"},
      {"save_connection", {{"connection", "{}"}},
       R"(invalid args "connection" for command "save_connection": invalid type: string, expected a map)"},
      {"set_expanded", {{"pair", true}, {"hud", false}, {"preferences", false}},
       R"(invalid args "expanded" for command "set_expanded": missing required key)"},
      // Well-formed, but the bridge has no window to size.
      {"set_expanded", {{"expanded", true}, {"pair", true}, {"hud", false}, {"preferences", false}},
       "There is no Glimmerton window to size"},
  };
  BridgeProcess bridge(memory());
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error(bridge.call(++id, c.cmd, c.args)), c.message);
  }
  // Only the start of the message is compared; the part after the colon, about the member inside,
  // is left open.
  for (const json& connection : {no_model, null_token}) {
    const std::string message = error(bridge.call(++id, "save_connection", {{"connection", connection}}));
    EXPECT_TRUE(message.starts_with(R"(invalid args "connection" for command "save_connection": )")) << message;
  }
  EXPECT_EQ(ok(bridge.call(++id, "settings")), (json{{"connected", false}}));
  EXPECT_EQ(standin.state()["counters"].value("device.start", 0), 0);
}

TEST_F(BridgeTest, ChecksForUpdatesAgainstTheReleaseDocument) {
  const struct {
    const char* scenario;
    std::string want;  // compact result or "error: ..."
  } cases[] = {
      {"null", R"({"available":false,"current":"0.3.0-rc.2","latest":"0.3.0-rc.2"})"},
      {R"({"json": {"version": "0.3.0"}})", R"({"available":true,"current":"0.3.0-rc.2","latest":"0.3.0"})"},
      {R"({"json": {"version": "0.2.9"}})", R"({"available":true,"current":"0.3.0-rc.2","latest":"0.2.9"})"},
      {R"({"json": {"version": 3}})", "error: Missing release version"},
      {R"({"json": ["0.3.0"]})", "error: Missing release version"},
      {R"("html")", "error: Could not read release information"},
      {R"("cut-body")", "error: Could not read release information"},
      {"404", "error: Server returned HTTP 404. Check connection, permissions and balance."},
      {R"("redirect")", std::string("error: ") + MSG_STATUS_302},
  };
  // A website given with a trailing slash works the same.
  BridgeProcess bridge({"--vault=memory", "--website=" + standin.origin() + "/"});
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    standin.set_scenario("release", c.scenario);
    const json answer = bridge.call(++id, "check_updates");
    // Brings both kinds of answer into one string, so the table can hold either. As the results
    // are compared as text, the order of their keys is checked too.
    EXPECT_EQ(answer.contains("ok") ? to_compact(answer["ok"]) : "error: " + error(answer), c.want);
  }
  // One request for each of the nine rows: no answer was reused from an earlier check, and no
  // failed check was repeated.
  EXPECT_EQ(standin.state()["counters"]["release"], static_cast<int>(std::size(cases)));
}

// Port 1 on the loopback address is expected to have no listener, so the connection fails without
// the test leaving this machine.
TEST_F(BridgeTest, UpdateCheckReportsAnUnreachableWebsite) {
  BridgeProcess bridge({"--vault=memory", "--website=http://127.0.0.1:1"});
  EXPECT_EQ(error(bridge.call(1, "check_updates")),
            "Connection failed. The request may have run; do not resend a paid request blindly.");
}

// Origins the URL standard accepts but libcurl would read differently (or refuse): the
// request still goes to the origin that was checked and stored as typed.
TEST_F(BridgeTest, RequestsReachOriginsInEveryFormTheCheckAccepts) {
  standin.set_demo(true);  // any analyst key is accepted
  const std::string port = std::to_string(standin.port());
  // Runs on across the bridges, although each is a new process and could start again at 1.
  int id = 0;
  // In order: no slashes after the scheme, an upper-case scheme, a backslash for a slash, and a
  // short hexadecimal address. In the last, 0x7f is 127 and the final 1 fills the remaining three
  // bytes, which gives 127.0.0.1.
  for (const std::string& base : {"http:127.0.0.1:" + port, "HTTP://127.0.0.1:" + port, "http:/\\127.0.0.1:" + port,
                                  "http://0x7f.1:" + port + "/"}) {
    SCOPED_TRACE(base);
    BridgeProcess bridge(memory());
    ASSERT_EQ(ok(bridge.call(++id, "save_connection", {{"connection", key_connection(base)}})), json(nullptr));
    std::string stored = base;
    while (stored.ends_with('/')) stored.pop_back();
    EXPECT_EQ(ok(bridge.call(++id, "settings"))["base"], stored);
    const json listed = ok(bridge.call(++id, "games"));
    EXPECT_EQ(listed, (json{{"games", standin.state()["games"]}}));
  }
}

// The website is given with a trailing slash, and the opened addresses must not double it. The
// dashboard belongs to a connection, so without one it is refused and opens nothing.
TEST_F(BridgeTest, OpensTheWebsitePages) {
  BridgeProcess bridge({"--vault=memory", "--website=" + standin.origin() + "/"});
  EXPECT_EQ(ok(bridge.call(1, "open_website")), json(nullptr));
  EXPECT_EQ(ok(bridge.call(2, "open_downloads")), json(nullptr));
  EXPECT_EQ(error(bridge.call(3, "open_dashboard")), MSG_CONNECT_FIRST);
  EXPECT_EQ(bridge.opened(), (std::vector<std::string>{standin.origin() + "/", standin.origin() + "/tovan/"}));
  // Takes the origin off each opened address and fetches the rest, for example "/tovan/", to show
  // that the pages exist on the site.
  for (const auto& url : bridge.opened()) {
    EXPECT_EQ(standin.request("GET", url.substr(standin.origin().size())).status, 200) << url;
  }
}

TEST_F(BridgeTest, OpensWebLinksFromAnAnswerAndRefusesOthers) {
  BridgeProcess bridge(memory());
  // The scheme and host come out in lower case, as the list of opened pages below shows, while the
  // path and query are kept.
  EXPECT_EQ(ok(bridge.call(1, "open_link", {{"url", "HTTPS://Example.test/report?q=1"}})), json(nullptr));
  EXPECT_EQ(error(bridge.call(2, "open_link", {{"url", "javascript:alert(1)"}})), MSG_LINK_NOT_WEB);
  // 15 characters of address and 2048 of filler make 2063, which is over the limit.
  EXPECT_EQ(error(bridge.call(3, "open_link", {{"url", "https://a.test/" + std::string(2048, 'x')}})), MSG_LINK_TOO_LONG);
  EXPECT_EQ(error(bridge.call(4, "open_link", {{"url", 7}})),
            R"(invalid args "url" for command "open_link": invalid type: number, expected a string)");
  EXPECT_EQ(error(bridge.call(5, "open_link")), R"(invalid args "url" for command "open_link": missing required key)");
  // Only the first call opened a page; the refused links never got as far as the browser.
  EXPECT_EQ(bridge.opened(), (std::vector<std::string>{"https://example.test/report?q=1"}));
  BridgeProcess refusing(memory({"--browser=fail"}));
  EXPECT_EQ(error(refusing.call(1, "open_link", {{"url", "https://example.test/"}})), MSG_OPEN_LINK);
}

// Each command has its own message for the same browser failure. A connection is saved first,
// since otherwise open_dashboard would fail for want of one and not because of the browser.
TEST_F(BridgeTest, ReportsPagesThatCannotBeOpened) {
  BridgeProcess bridge(memory({"--browser=fail"}));
  ASSERT_EQ(ok(bridge.call(1, "save_connection", {{"connection", key_connection(standin.origin())}})), json(nullptr));
  EXPECT_EQ(error(bridge.call(2, "open_website")), "Could not open website");
  EXPECT_EQ(error(bridge.call(3, "open_downloads")), "Could not open downloads");
  EXPECT_EQ(error(bridge.call(4, "open_dashboard")), "Could not open browser");
  EXPECT_EQ(bridge.finish(), 0);
  // Searched after the bridge has ended, so the output is complete. A page that could not be
  // opened must not be announced by an "open" line.
  EXPECT_EQ(bridge.output().find("\"open\""), std::string::npos);
}

TEST_F(BridgeTest, AnswersEveryLineAndKeepsGoingAfterBadOnes) {
  // Eight lines but only seven answers, because the empty line gets none. The others mix good
  // calls with an unknown command, text that is not JSON, a call without a command and a name in
  // the wrong case.
  const std::string input =
      "{\"id\":1,\"cmd\":\"no_such_command\"}\n"
      "this is not json\n"
      "\n"
      "{\"id\":2,\"cmd\":\"open_website\"}\n"
      "{\"id\":3}\n"
      "{\"id\":4,\"cmd\":\"settings\",\"args\":{\"events\":{\"$channel\":1}}}\n"
      "{\"id\":5,\"cmd\":\"Settings\"}\n"
      "{\"id\":6,\"cmd\":\"check_updates\"}";  // the last line has no newline
  const auto run = run_process({BRIDGE_PATH, "--vault=memory", "--website=" + standin.origin()}, input);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // Keyed by the id as JSON text, so the answer to the line that could not be read is found under
  // "null". Answers are looked up by id because the test does not rely on their order.
  std::map<std::string, json> by_id;
  std::vector<json> opens;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto value = parse_strict(line);
    ASSERT_TRUE(value && value->is_object()) << line;
    // Lines that report an opened page have no id and answer no call, so they are kept apart.
    if (value->contains("open")) opens.push_back(*value);
    else by_id[to_compact((*value)["id"])] = *value;
  }
  EXPECT_EQ(by_id.size(), 7u);  // ids 1-6 and one null id (the line that is not JSON)
  EXPECT_EQ(error(by_id["1"]), R"(command "no_such_command" not found)");
  EXPECT_EQ(error(by_id["null"]), "Invalid call: not valid JSON");
  EXPECT_EQ(ok(by_id["2"]), json(nullptr));
  EXPECT_EQ(error(by_id["3"]), "Invalid call: \"cmd\" must be a string");
  // The channel argument, which settings has no use for, does not disturb it.
  EXPECT_EQ(ok(by_id["4"]), (json{{"connected", false}}));
  EXPECT_EQ(error(by_id["5"]), R"(command "Settings" not found)");
  EXPECT_EQ(ok(by_id["6"])["available"], false);
  EXPECT_EQ(opens, (std::vector<json>{json{{"open", standin.origin() + "/"}}}));
}

// With the browser failing, each command gives one error line and no "open" line, so the whole
// output can be compared as one string. Odd ids open the website and even ids the downloads; their
// different messages would show a swapped pair.
TEST_F(BridgeTest, SynchronousCommandsAnswerInInputOrder) {
  std::string input;
  for (int id = 1; id <= 20; ++id)
    input += "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + (id % 2 ? "open_website" : "open_downloads") + "\"}\n";
  const auto run = run_process({BRIDGE_PATH, "--vault=memory", "--browser=fail"}, input);
  EXPECT_EQ(run.exit_status, 0);
  std::string want;
  for (int id = 1; id <= 20; ++id)
    want += "{\"id\":" + std::to_string(id) + ",\"error\":\"" + (id % 2 ? "Could not open website" : "Could not open downloads") +
            "\"}\n";
  EXPECT_EQ(run.out, want);
}

// The arguments of one chat call. The number under "$channel" names the channel on which the
// bridge sends the events of the stream.
json chat_args(const std::string& request_id) {
  return json{{"requestId", request_id}, {"gameId", "star-harbor"}, {"conversationId", nullptr},
              {"question", "Why did retention drop?"}, {"events", {{"$channel", 1}}}};
}

TEST_F(BridgeTest, ChannelEventsArriveInOrderBeforeTheirAnswer) {
  standin.set_demo(true);
  standin.set_scenario("chat", R"({"paceMs": 0, "text": "one two three"})");
  BridgeProcess bridge(memory());
  ASSERT_EQ(ok(bridge.call(1, "save_connection", {{"connection", key_connection(standin.origin())}})), json(nullptr));

  std::vector<json> events;
  // Waits for the answer to id 2 and collects the channel events that came before it.
  const json answer = bridge.call(2, "hosted_chat", chat_args("request-0001-abcdef"), &events);
  EXPECT_EQ(ok(answer), json(nullptr));
  std::vector<std::string> types;
  std::string text;
  for (const auto& event : events) {
    types.push_back(event.value("type", "?"));
    if (event.value("type", "") == "text_delta") text += event.value("text", "");
  }
  EXPECT_EQ(types, (std::vector<std::string>{"tool_start", "tool_call", "text_delta", "text_delta", "text_delta",
                                             "insight_card", "done"}));
  // The pieces joined must give the text exactly, so the spaces have to travel inside them.
  EXPECT_EQ(text, "one two three");
  // Nothing of the call follows its answer.
  EXPECT_EQ(bridge.finish(), 0);
  // A line without an id reads as null here, which is not 2, so only lines that belong to the chat
  // can fail this.
  for (const auto& line : bridge.pending()) EXPECT_NE(line.value("id", json()), json(2)) << line;
}

TEST_F(BridgeTest, OtherCommandsAnswerWhileAnAnswerStreams) {
  standin.set_demo(true);
  // Slow enough that the stream is still running when the update check has answered.
  standin.set_scenario("chat", R"({"paceMs": 400, "text": "a b c d e f"})");
  BridgeProcess bridge(memory());
  ASSERT_EQ(ok(bridge.call(1, "save_connection", {{"connection", key_connection(standin.origin())}})), json(nullptr));

  // Sent without waiting for the answer, unlike call(), so that the next commands run while the
  // chat is streaming.
  bridge.send_line(to_compact(json{{"id", 2}, {"cmd", "hosted_chat"}, {"args", chat_args("request-0002-abcdef")}}));
  EXPECT_EQ(ok(bridge.call(3, "check_updates"))["available"], false);
  EXPECT_EQ(ok(bridge.call(4, "open_website")), json(nullptr));
  // The chat's answer has not come yet: it is still streaming.
  for (const auto& line : bridge.pending()) EXPECT_FALSE(line.value("id", json()) == json(2) && !line.contains("event"));
  std::vector<json> events;
  // Now waits for the chat to end and gathers its events, including those that arrived during the
  // other two calls.
  EXPECT_EQ(ok(bridge.answer(2, &events)), json(nullptr));
  // Fatal, because taking the last element of an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "done");
}

TEST(BridgeOptions, RefusesUnknownOptionsWithUsage) {
  for (const char* option : {"--vault=keychain", "--browser=open", "--website=", "--verbose", "memory"}) {
    SCOPED_TRACE(option);
    const auto run = run_process({BRIDGE_PATH, option}, "{\"id\":1,\"cmd\":\"settings\"}\n");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: tovan-bridge"), std::string::npos);
  }
  const auto empty = run_process({BRIDGE_PATH, "--vault=memory"}, "");
  EXPECT_EQ(empty.exit_status, 0);
  EXPECT_EQ(empty.out, "");
}

// Without any Secret Service on the session bus the saved connection cannot be read; the
// person is told in this platform's words what to unlock (on Linux: the keyring, not a
// Keychain).
TEST_F(BridgeTest, NamesTheKeyringWhenNoSecretServiceIsReachable) {
  // The bus address names a socket that does not exist, so connecting to it fails. That is an
  // error of the one call and not of the bridge, which still ends with status 0.
  const auto result = run_process({BRIDGE_PATH, "--vault=secret-service"},
                                  R"({"id": 1, "cmd": "settings", "args": {}})" "\n",
                                  {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/glimmerton-no-bus"}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, R"({"id":1,"error":"Credential store unavailable. Unlock your keyring and allow access, then try again."})"
                        "\n");
}

// The bridge on the real Secret Service: a private gnome-keyring for this test process.
class BridgeKeyringTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    shared_keyring();
    // The keyring is shared by the tests of this process, so an item left by an earlier test has
    // to go first. The exit status is ignored, as there may be nothing to remove.
    secret_tool({"clear", "service", "io.glimmerton.tovan", "account", "connection"});
  }
  // Reads the item with a separate tool, so the tests see what is really stored and not what the
  // bridge says about it.
  testing::ProcessResult lookup() {
    return secret_tool({"lookup", "service", "io.glimmerton.tovan", "account", "connection"});
  }
  // Has no vault option, so the bridge uses its default, the Secret Service.
  std::vector<std::string> keyring_options() { return {"--website=" + standin.origin()}; }
};

// The inner block ends the first bridge before the second one starts, so whatever the second knows
// must have come from the keyring.
TEST_F(BridgeKeyringTest, SavedConnectionIsTheKeyringItem) {
  {
    BridgeProcess bridge(keyring_options());
    EXPECT_EQ(ok(bridge.call(1, "settings")), (json{{"connected", false}}));
    EXPECT_EQ(ok(bridge.call(2, "save_connection", {{"connection", key_connection(standin.origin() + "/")}})),
              json(nullptr));
    EXPECT_EQ(bridge.finish(), 0);
  }
  const auto found = lookup();
  ASSERT_EQ(found.exit_status, 0) << found.err;
  // The exact stored text, whose keys are not in byte order as they are in the answers. The
  // slashes are gone, and the provider key is empty although one was passed in, because this mode
  // does not use it.
  EXPECT_EQ(found.out, "{\"base\":\"" + standin.origin() + "\",\"dashboard\":\"" + standin.origin() +
                           "\",\"mode\":\"key\",\"token\":\"gl_tovan_pasted_key_0123\",\"providerKey\":\"\","
                           "\"mcpKey\":\"\",\"model\":\"m1\"}");

  // A later bridge (a restart) reads it back; a sign-in replaces it.
  BridgeProcess bridge(keyring_options());
  EXPECT_EQ(ok(bridge.call(1, "settings"))["mode"], "key");
  const json begun = ok(bridge.call(2, "begin_login", {{"base", standin.origin()}, {"dashboard", standin.origin()}}));
  ASSERT_TRUE(begun.contains("code")) << begun;
  // Read while the bridge is still running: begin_login has already replaced the pasted key when
  // it answers.
  auto saved = parse_strict(lookup().out);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["mode"], "signin");
  EXPECT_TRUE((*saved)["token"].get<std::string>().starts_with("gl_tovan_"));
  EXPECT_EQ(ok(bridge.call(3, "disconnect")), json(nullptr));
  // The lookup fails once the item is gone, so disconnect removed it from the keyring itself.
  EXPECT_NE(lookup().exit_status, 0);
}

TEST_F(BridgeKeyringTest, OpensASavedDashboardWithoutDoublingTheSlash) {
  // Written by another tool, so not normalised on the way in.
  const std::string text = "{\"base\":\"" + standin.origin() + "\",\"dashboard\":\"" + standin.origin() +
                           "/\",\"mode\":\"key\",\"token\":\"gl_tovan_k\",\"providerKey\":\"\",\"mcpKey\":\"\",\"model\":\"\"}";
  // The tool takes the secret from its standard input, which is the text passed as the last
  // argument.
  ASSERT_EQ(secret_tool({"store", "--label=by hand", "service", "io.glimmerton.tovan", "account", "connection"}, text)
                .exit_status,
            0);
  BridgeProcess bridge(keyring_options());
  EXPECT_EQ(ok(bridge.call(1, "open_dashboard")), json(nullptr));
  EXPECT_EQ(bridge.opened(), std::vector<std::string>{standin.origin() + "/settings/desktop"});

  // The same attributes, so this replaces the item under the running bridge. The bridge reads the
  // keyring again for each command, which is why the calls below see the broken text at once.
  ASSERT_EQ(secret_tool({"store", "--label=by hand", "service", "io.glimmerton.tovan", "account", "connection"},
                        "{\"base\":\"x\"}")
                .exit_status,
            0);
  EXPECT_EQ(error(bridge.call(2, "open_dashboard")), "Saved connection is invalid");
  EXPECT_EQ(error(bridge.call(3, "settings")), "Saved connection is invalid");
}

// Sends twelve calls at once, four rounds of one save and two reads, without waiting for answers
// in between. Every call must be answered, in whatever order.
TEST_F(BridgeKeyringTest, ConcurrentCredentialCommandsAllAnswer) {
  const std::string token = "gl_tovan_concurrent_secret_42";
  std::string input;
  int id = 0;
  for (int round = 0; round < 4; ++round) {
    input += to_compact(json{{"id", ++id}, {"cmd", "save_connection"},
                             {"args", {{"connection", key_connection(standin.origin(), token)}}}}) + "\n";
    input += to_compact(json{{"id", ++id}, {"cmd", "settings"}}) + "\n";
    input += to_compact(json{{"id", ++id}, {"cmd", "settings"}}) + "\n";
  }
  const auto run = run_process({BRIDGE_PATH, "--website=" + standin.origin()}, input);
  EXPECT_EQ(run.exit_status, 0);
  std::map<int, json> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto value = parse_strict(line);
    ASSERT_TRUE(value) << line;
    // Collected by id, since the answers may come in another order than the calls.
    answers[(*value)["id"].get<int>()] = *value;
  }
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(id));
  for (const auto& [n, answer] : answers) {
    SCOPED_TRACE(n);
    // The saves are the first call of each round, ids 1, 4, 7 and 10. All other ids are reads.
    if (n % 3 == 1) {
      EXPECT_EQ(ok(answer), json(nullptr));
    } else {
      // Each read sees either nothing yet or the whole saved connection, never a torn one.
      const json settings = ok(answer);
      EXPECT_TRUE((settings == json{{"connected", false}}) || settings["mode"] == "key") << settings;
    }
  }
  EXPECT_EQ(run.out.find(token), std::string::npos);
}

// Saves a key with one bridge, then runs a second one through commands that use the key, refused
// arguments that carry other keys, and a call with the key as its id. None of the three secrets
// may appear on standard output or in the error output.
TEST_F(BridgeKeyringTest, SecretsNeverReachTheOutput) {
  const std::string token = "gl_tovan_do_not_print_me_7";
  const std::string provider = "sk-provider-do-not-print";
  const std::string mcp = "gl_mcp_do_not_print";
  {
    BridgeProcess bridge(keyring_options());
    ASSERT_EQ(ok(bridge.call(1, "save_connection", {{"connection", key_connection(standin.origin(), token)}})),
              json(nullptr));
  }
  std::string input;
  int id = 0;
  for (const char* cmd : {"settings", "games", "poll_login", "open_dashboard", "check_updates", "open_website"})
    input += to_compact(json{{"id", ++id}, {"cmd", cmd}}) + "\n";
  // Refused arguments that carry keys are not echoed either.
  input += to_compact(json{{"id", ++id}, {"cmd", "save_connection"},
                           {"args", {{"connection", {{"mode", "byok"}, {"providerKey", provider}, {"mcpKey", mcp}}}}}}) + "\n";
  // An id that is a string is not repeated in the answer, so even a key sent in that place stays
  // out of the output.
  input += "{\"id\": \"" + token + "\", \"cmd\": \"settings\"}\n";
  const auto run = run_process({BRIDGE_PATH, "--website=" + standin.origin()}, input);
  EXPECT_EQ(run.exit_status, 0);
  for (const std::string* secret : {&token, &provider, &mcp}) {
    EXPECT_EQ(run.out.find(*secret), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(*secret), std::string::npos) << run.err;
  }
  // The key did go to the service, as the Bearer of the calls that need it.
  EXPECT_GE(standin.state()["counters"].value("games", 0), 1);
}

}  // namespace
}  // namespace glimmerton
