/*
 * Writes and reads the text of a start-at-login entry. On the way out, a path is checked, made
 * into an Exec argument, escaped as a string value and placed in a fixed template. On the way in,
 * lines are scanned for three keys of one group, and Exec is kept in its escaped form, so it
 * compares with the output of desktop_exec_value and not with a raw path.
 */
#include "app/autostart_entry.hpp"

#include "app/app_context.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace {

constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::string> desktop_exec_value(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (!executable.is_absolute()) return fail("the program's path is not absolute");
  if (!is_valid_utf8(path)) return fail("the program's path is not UTF-8");
  // The unsigned type matters: where char is signed, the bytes of a non-ASCII UTF-8 character
  // would be negative and count as control characters.
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return fail("the program's path holds control characters");

  // The argument, quoted when it holds a reserved character; inside quotes the characters
  // ", `, $ and backslash take a backslash.
  std::string argument;
  const bool quote = path.find_first_of(RESERVED) != std::string::npos;
  if (quote) argument += '"';
  for (const char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
    // Doubled whether or not the argument is quoted: /opt/50%/app becomes /opt/50%%/app.
    if (c == '%') argument += '%';  // a literal percent, not a field code
  }
  if (quote) argument += '"';

  // Then the string value's own escape, which the reader undoes before the quoting.
  std::string value;
  // Must run after the quoting, as it doubles the backslashes added there too. For /a$b the
  // argument is "/a\$b" and the value "/a\\$b"; a backslash in the path itself ends up as four.
  for (const char c : argument) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Result<std::string> autostart_entry_text(const std::filesystem::path& executable) {
  auto exec = desktop_exec_value(executable);
  if (!exec) return fail(exec.error());
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text.append(PRODUCT_NAME)
      .append("\nComment=Ask questions about your studio's games, players and playtests\nExec=")
      .append(*exec)
      .append("\nIcon=")
      .append(BUNDLE_IDENTIFIER)
      .append("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  return text;
}

AutostartEntry read_autostart_entry(std::string_view text) {
  AutostartEntry entry;
  bool in_group = false;
  bool hidden = false;
  bool switched_off = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // Without a final newline the rest is consumed whole, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Another group's header turns reading off again, so an Exec key in a desktop action is
      // ignored.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    // When a key is repeated, the last line wins.
    if (key == "Exec") entry.exec = std::string(value);
    else if (key == "Hidden") hidden = value == "true";
    else if (key == "X-GNOME-Autostart-enabled") switched_off = value == "false";
  }
  // An entry counts as enabled unless a key says otherwise, so even an empty text gives enabled,
  // with no exec.
  entry.enabled = !hidden && !switched_off;
  return entry;
}

}  // namespace glimmerton
