// The command table: every command the page may call, by exact name, with its way of
// running. Adding a command is one row in command_table.cpp. Immutable; thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "app/command.hpp"

namespace glimmerton {

std::span<const CommandSpec> command_table();

// True when the table's row of that exact name asks a question.
bool asks_question(std::string_view command);

}  // namespace glimmerton
