/*
 * Picks one of two fixed texts for a command that ended; a window shown but not active still gets
 * a notice, since silence needs both flags.
 */
#include "app/question_notice.hpp"

#include "app/app_context.hpp"
#include "app/command_table.hpp"

namespace glimmerton {

std::optional<Notice> question_notice(std::string_view command, bool answered, bool window_shown, bool window_active) {
  if (!asks_question(command)) return std::nullopt;
  if (window_shown && window_active) return std::nullopt;
  return Notice{PRODUCT_NAME, answered ? "Your answer is ready." : "Needs your attention."};
}

}  // namespace glimmerton
