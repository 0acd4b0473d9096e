// The decisions behind the desktop facilities: the tray menu, when a question's end is
// told, and the start-at-login entry's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/autostart_entry.hpp"
#include "app/question_notice.hpp"
#include "app/tray_icon.hpp"
#include "app/tray_menu.hpp"

namespace glimmerton {
namespace {

// The first label depends on `shown` and the check mark on `login`. An item without a check mark
// has no `checked` value at all, which differs from one that is unchecked.
TEST(TrayMenu, ShowsTheWindowsAndTheLoginState) {
  const struct {
    bool shown, login;
    std::string first;
  } cases[] = {{true, false, "Hide Glimmerton"}, {false, false, "Show Glimmerton"}, {true, true, "Hide Glimmerton"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const auto menu = tray_menu(c.shown, c.login);
    // Fatal on a mismatch, because the lines below index the four items directly.
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].label, c.first);
    EXPECT_FALSE(menu[0].checked.has_value());
    EXPECT_EQ(menu[1].label, "Start at login");
    EXPECT_EQ(menu[1].checked, c.login);
    EXPECT_TRUE(menu[2].separator);
    EXPECT_EQ(menu[3].label, "Quit Glimmerton");
    // Ids stay the same whatever the state, so a host's click reaches the item it showed.
    for (std::size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(menu[i].id, tray_menu(!c.shown, !c.login)[i].id);
  }
}

// Actions are looked up by id, not by label, so a click still works after the first label has
// changed. The separator has an id like the other items but no action, and neither do 0 and 99,
// which belong to no item.
TEST(TrayMenu, MapsItemsToActions) {
  const auto menu = tray_menu(true, false);
  EXPECT_EQ(tray_action(menu[0].id), TrayAction::ToggleWindow);
  EXPECT_EQ(tray_action(menu[1].id), TrayAction::ToggleStartAtLogin);
  EXPECT_EQ(tray_action(menu[2].id), std::nullopt);
  EXPECT_EQ(tray_action(menu[3].id), TrayAction::Quit);
  EXPECT_EQ(tray_action(0), std::nullopt);
  EXPECT_EQ(tray_action(99), std::nullopt);
}

// Any caller on the session bus chooses the ids; what comes back is bounded by the menu.
TEST(TrayMenu, GroupRequestsAreAnsweredFromTheMenusOwnItems) {
  const auto menu = tray_menu(true, false);
  // 400,001 ids in all: the four items 100,000 times over, then the root. The answer must have
  // five entries, in the order in which each id first appeared.
  const std::vector<std::int32_t> every_id_many_times = [&] {
    std::vector<std::int32_t> ids;
    for (int round = 0; round < 100000; ++round)
      for (const auto& item : menu) ids.push_back(item.id);
    ids.push_back(TRAY_MENU_ROOT);
    return ids;
  }();
  struct Case {
    const char* what;
    std::vector<std::int32_t> requested;
    std::vector<int> answered;
  };
  // The items have the ids 1 to 4 in menu order and the root is 0. An id is kept if it is known
  // and not yet taken, so {-1, 99, 2, 1 << 30, 5} leaves only 2, and the answer cannot grow past
  // the menu's items plus the root.
  const Case cases[] = {
      {"nothing asked", {}, {}},
      {"each known id once, in the order asked", {4, 0, 1}, {4, 0, 1}},
      {"a repeated id once", {2, 2, 2, 2}, {2}},
      {"unknown ids left out", {-1, 99, 2, 1 << 30, 5}, {2}},
      {"more ids than the menu has items", every_id_many_times, {1, 2, 3, 4, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_ids_to_answer(c.requested, menu), c.answered) << c.what;
}

// A group is reduced to two lists without repeats: known items that were clicked and ids that
// belong to no item. Acting once matters most for toggles, where a second click in the same group
// would undo the first.
TEST(TrayMenu, AnEventGroupActsOnEachItemAtMostOnce) {
  const auto menu = tray_menu(true, false);
  // The bool tells a click from other kinds of event. The two events for 77 at the end show that
  // an unknown id is still reported after a long run of repeats, and once only, whether or not it
  // was a click.
  std::vector<TrayMenuEvent> flood(100000, TrayMenuEvent{2, true});
  flood.push_back({77, true});
  flood.push_back({77, false});
  struct Case {
    const char* what;
    std::vector<TrayMenuEvent> events;
    std::vector<int> clicked;
    std::vector<int> unknown;
  };
  // In the case with unknown ids, 9 and 0 are reported and 1 is clicked. The root counts as
  // unknown here although tray_ids_to_answer accepts it, since it cannot be clicked.
  const Case cases[] = {
      {"one click", {{1, true}}, {1}, {}},
      {"two Quits in one group", {{4, true}, {4, true}}, {4}, {}},
      {"other kinds do not act", {{1, false}, {4, false}}, {}, {}},
      {"the order of first clicks", {{4, true}, {1, true}, {4, true}, {2, true}}, {4, 1, 2}, {}},
      {"unknown ids reported once each, the root among them", {{9, true}, {0, true}, {9, false}, {1, true}}, {1}, {9, 0}},
      {"a flood of one item", flood, {2}, {77}},
  };
  for (const auto& c : cases) {
    const TrayEventGroup group = tray_event_group(c.events, menu);
    EXPECT_EQ(group.clicked, c.clicked) << c.what;
    EXPECT_EQ(group.unknown, c.unknown) << c.what;
  }
}

TEST(TrayIcon, PixelsBecomeArgbInNetworkOrder) {
  using Bytes = std::vector<std::uint8_t>;
  // Each pixel becomes four bytes with alpha first, so {10, 20, 30, 40} turns into {40, 10, 20,
  // 30}; with three channels alpha is 255. The input must hold rowstride * (height - 1) + width *
  // channels bytes: the padded case needs 4 * 1 + 3 = 7. An input that is too short, or a stride
  // below width * channels, gives an empty result and not a partial picture.
  const struct {
    const char* what;
    Bytes pixels;
    int width, height, rowstride, channels;
    Bytes argb;
  } cases[] = {
      {"RGBA, straight alpha", {10, 20, 30, 40, 50, 60, 70, 80}, 2, 1, 8, 4, {40, 10, 20, 30, 80, 50, 60, 70}},
      {"RGB is opaque", {1, 2, 3}, 1, 1, 3, 3, {255, 1, 2, 3}},
      {"row padding skipped, the last row unpadded", {1, 2, 3, 9, 4, 5, 6}, 1, 2, 4, 3, {255, 1, 2, 3, 255, 4, 5, 6}},
      {"too few bytes", {1, 2, 3}, 2, 1, 6, 3, {}},
      {"a stride shorter than a row", {1, 2, 3, 4, 5, 6}, 2, 1, 3, 3, {}},
      {"no pixels", {}, 0, 0, 0, 4, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(argb32_network_order(c.pixels, c.width, c.height, c.rowstride, c.channels), c.argb) << c.what;
}

// A notice needs one of the two chat commands, matched with case, and a window that is not both
// shown and active. `answered` only picks the text, so a failed question is told as well.
TEST(QuestionNotice, ToldOnlyForQuestionsEndingOutOfSight) {
  const struct {
    std::string command;
    bool answered, shown, active;
    std::optional<std::string> body;
  } cases[] = {
      {"hosted_chat", true, true, false, "Your answer is ready."},
      {"hosted_chat", false, true, false, "Needs your attention."},
      {"byok_chat", true, false, false, "Your answer is ready."},
      {"byok_chat", false, false, false, "Needs your attention."},
      {"hosted_chat", true, true, true, std::nullopt},
      {"byok_chat", false, true, true, std::nullopt},
      // A hidden window that still holds the focus is out of sight.
      {"hosted_chat", true, false, true, "Your answer is ready."},
      {"games", true, false, false, std::nullopt},
      {"settings", false, false, false, std::nullopt},
      {"Hosted_chat", true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (c.answered ? " answered" : " failed") + (c.shown ? " shown" : " hidden") +
                 (c.active ? " active" : " inactive"));
    const auto notice = question_notice(c.command, c.answered, c.shown, c.active);
    // Fatal, so that past this point the notice and the expected body are either both present or
    // both absent, and reading *c.body is valid.
    ASSERT_EQ(notice.has_value(), c.body.has_value());
    if (!notice) continue;
    EXPECT_EQ(notice->title, "Glimmerton");
    EXPECT_EQ(notice->body, *c.body);
  }
}

// How a desktop reads an Exec= value back into arguments: the string escapes first, then
// the quoting; %% is a literal percent anywhere.
std::vector<std::string> read_exec(const std::string& value) {
  // First pass, over the whole value before any quoting is looked at. A dollar sign written as \\$
  // becomes \$ here and $ in the second pass; a literal backslash therefore takes four in the
  // value.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      text += value[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  // `any` records that an argument has begun, even if it has no characters yet. A quoted empty
  // argument is therefore kept, while several spaces in a row do not make empty ones.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes a space is ordinary text and a backslash takes the next character as it is.
    // The closing quote does not end the argument; only an unquoted space or the end of the text
    // does.
    if (quoted) {
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < text.size()) current += text[++i];
      else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') current += text[++i];
      else current += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      // Only a doubled percent is reduced; a single one is kept as it stands, so a path whose
      // percent was not doubled would still read back the same. The comparison with the exact text
      // is what catches that.
      current += '%';
      ++i;
      any = true;
    } else {
      current += c;
      any = true;
    }
  }
  // The last argument has no space after it to finish it.
  if (any) arguments.push_back(current);
  return arguments;
}

// Quotes appear only when the path holds a character that needs them, such as a space, quote,
// dollar sign, backtick or semicolon. A percent sign is doubled with or without quotes, and
// letters outside ASCII need neither.
TEST(AutostartEntry, ExecStartsExactlyTheProgram) {
  const struct {
    std::string path, exec;
  } cases[] = {
      {"/usr/bin/glimmerton-tovan", "/usr/bin/glimmerton-tovan"},
      {"/opt/My Apps/glimmerton-tovan", "\"/opt/My Apps/glimmerton-tovan\""},
      {"/opt/a$b/x", "\"/opt/a\\\\$b/x\""},
      {"/opt/back\\slash/x", "\"/opt/back\\\\\\\\slash/x\""},
      {"/opt/say \"hi\"/x", "\"/opt/say \\\\\"hi\\\\\"/x\""},
      {"/opt/it's/x", "\"/opt/it's/x\""},
      {"/opt/tick`/x", "\"/opt/tick\\\\`/x\""},
      {"/opt/100%/x", "/opt/100%%/x"},
      {"/opt/50% off/x", "\"/opt/50%% off/x\""},
      {"/home/zoë/jeux/x", "/home/zoë/jeux/x"},
      {"/opt/a;b&c|d/x", "\"/opt/a;b&c|d/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto exec = desktop_exec_value(c.path);
    ASSERT_TRUE(exec) << exec.error();
    EXPECT_EQ(*exec, c.exec);
    // Reading the value back must give one argument equal to the path. This would show a space
    // that splits the path or an escape lost in one of the two passes.
    EXPECT_EQ(read_exec(*exec), std::vector<std::string>{c.path});
  }
}

// The paths are relative, hold control characters (newline, tab, 0x7f) or are not valid UTF-8.
// Both functions must refuse them, so that no entry text is made from a path that the Exec value
// cannot hold.
TEST(AutostartEntry, RefusesPathsNoEntryCanCarry) {
  for (const std::string path : {"glimmerton-tovan", "bin/x", "/opt/new\nline", "/opt/tab\tx", "/opt/\x7f",
                                  "/opt/\xff\xfe"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(desktop_exec_value(path));
    EXPECT_FALSE(autostart_entry_text(path));
  }
}

TEST(AutostartEntry, ReadsWhatAnEntrySays) {
  const std::string ours = *autostart_entry_text("/opt/My Apps/glimmerton-tovan");
  // The value comes back in its written form, with quotes and doubled percents, so it is to be
  // compared with desktop_exec_value and not with a plain path.
  EXPECT_EQ(read_autostart_entry(ours).exec, "\"/opt/My Apps/glimmerton-tovan\"");
  EXPECT_TRUE(read_autostart_entry(ours).enabled);

  const struct {
    std::string text;
    bool enabled;
    std::optional<std::string> exec;
  } cases[] = {
      {"[Desktop Entry]\nExec=/a/b\n", true, "/a/b"},
      {"# c\n[Desktop Entry]\r\nExec = /a/b \r\nHidden=true\n", false, "/a/b"},
      {"[Desktop Entry]\nExec=/a/b\nX-GNOME-Autostart-enabled=false\n", false, "/a/b"},
      {"[Desktop Entry]\nHidden=false\n[Desktop Action x]\nExec=/c\nHidden=true\n", true, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto entry = read_autostart_entry(c.text);
    EXPECT_EQ(entry.enabled, c.enabled);
    EXPECT_EQ(entry.exec, c.exec);
  }
}

}  // namespace
}  // namespace glimmerton
