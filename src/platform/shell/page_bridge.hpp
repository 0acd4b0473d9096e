// The page's side of the bridge (page_bridge.js, embedded) and the names it shares with the
// shell. Each name is defined once, here or in app/ (the origin, the channel marker, the
// reply envelope, the built-ins); the shell hands them to the script when it installs it,
// so neither side can be renamed without the other.
#pragma once

#include <string>
#include <string_view>

#include "app/app_scheme.hpp"
#include "support/result.hpp"

namespace glimmerton {

// The script message handler the page's calls go through.
inline constexpr std::string_view BRIDGE_HANDLER = "glimmerton";
// The page's function that takes channel messages, defined by the script on the window.
inline constexpr std::string_view DELIVER_FUNCTION = "__glimmertonDeliver";

// A fresh secret for one page view: 32 random bytes as hex. Only the top frame's bridge
// gets it; a call without it is not from the app's own page.
Result<std::string> new_page_token();

// The script to install at document start in the app's own top frame, holding the shared
// names and the token.
std::string page_bridge_script(std::string_view token);

// The script that hands a batch of channel messages (the JSON text of an array of
// [channel id, sequence number, value]) to the page. The batch goes as a string that the
// page parses, so that it arrives as data and never as source text.
std::string delivery_script(std::string_view batch);

}  // namespace glimmerton
