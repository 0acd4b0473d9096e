#include "app/question_notice.hpp"

#include "app/app_context.hpp"

namespace glimmerton {

namespace {
// The commands that ask a question and may take long: the hosted analyst and the
// person's own AI provider.
bool asks_question(std::string_view command) { return command == "hosted_chat" || command == "byok_chat"; }
}  // namespace

std::optional<Notice> question_notice(std::string_view command, bool answered, bool window_shown, bool window_active) {
  if (!asks_question(command)) return std::nullopt;
  if (window_shown && window_active) return std::nullopt;
  return Notice{PRODUCT_NAME, answered ? "Your answer is ready." : "Needs your attention."};
}

}  // namespace glimmerton
