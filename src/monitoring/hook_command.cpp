/*
 * Builds the guarded shell line that starts the hook executable, and reads it back by the same
 * fixed layout. hook_command_text quotes its three parts with shell_quoted; parse_hook_command
 * walks the text from the left with take and take_quoted, which consume what they match. Both
 * directions must change together, or entries already written would no longer be recognised.
 */
#include "monitoring/hook_command.hpp"

#include "skill_monitor/skill_monitor.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace {

bool has_control_character(std::string_view text) {
  // Unsigned, so the bytes of multi-byte characters (0x80 and up) cannot turn negative and pass
  // for values below 0x20.
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Reads one single-quoted word (with '\'' joins) from the front of `text`.
std::optional<std::string> take_quoted(std::string_view& text) {
  std::string word;
  if (!text.starts_with('\'')) return std::nullopt;
  // For 'a'\''b' the first turn takes a, finds \'' ahead, adds a quote and drops two characters.
  // That leaves 'b' with its opening quote for the next turn, and the word becomes a'b.
  for (;;) {
    text.remove_prefix(1);
    const std::size_t end = text.find('\'');
    if (end == std::string_view::npos) return std::nullopt;
    word.append(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (!text.starts_with("\\''")) return word;
    word.push_back('\'');
    text.remove_prefix(2);
  }
}

bool take(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

}  // namespace

Result<std::string> shell_quoted(std::string_view text) {
  if (!is_valid_utf8(text) || has_control_character(text)) {
    return fail("This path cannot be written safely into the agent's hook settings "
                "(it holds a line break or another control character): " +
                utf8_lossy(text));
  }
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

Result<std::string> hook_command_text(const HookCommand& command) {
  auto executable = shell_quoted(command.executable);
  if (!executable) return executable;
  auto directory = shell_quoted(command.monitoring_directory);
  if (!directory) return directory;
  auto id = shell_quoted(command.project_id);
  if (!id) return id;
  return "if [ -x " + *executable + " ]; then exec " + *executable + " " + SWITCH_HOOK + " " +
         *directory + " " + *id + "; fi";
}

std::optional<HookCommand> parse_hook_command(std::string_view text) {
  HookCommand command;
  if (!take(text, "if [ -x ")) return std::nullopt;
  auto executable = take_quoted(text);
  if (!executable || !take(text, " ]; then exec ")) return std::nullopt;
  auto again = take_quoted(text);
  // The path tested and the path run must agree, since hook_command_text writes one value twice.
  if (!again || *again != *executable) return std::nullopt;
  if (!take(text, " ") || !take(text, SWITCH_HOOK) || !take(text, " ")) return std::nullopt;
  auto directory = take_quoted(text);
  if (!directory || !take(text, " ")) return std::nullopt;
  auto id = take_quoted(text);
  if (!id || text != "; fi") return std::nullopt;
  return HookCommand{std::move(*executable), std::move(*directory), std::move(*id)};
}

}  // namespace glimmerton
