// When a question that ended deserves a desktop notification, and what it says. Only the
// outcome is told, never the question's or the answer's text. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glimmerton {

struct Notice {
  std::string title;
  std::string body;
};

// `command` ended (`answered`: with a result, else with an error) while the window was
// shown or not and active or not. Nothing for a call that asks no question (the command
// table says which do), and nothing while the person is looking at the window.
std::optional<Notice> question_notice(std::string_view command, bool answered, bool window_shown, bool window_active);

}  // namespace glimmerton
