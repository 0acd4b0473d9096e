// Why a platform call failed, for the person who reads the log: GLib's structured logging,
// which reaches the journal under a desktop session and stderr otherwise. The person using
// the app sees the command's own sentence; the cause goes here. Never given a secret: only
// what the library said (a GError's message, curl's text and code) and which step failed.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace glimmerton {

// One line: "<facility>: <kind>: <detail>", with the facility and kind also as fields
// (GLIMMERTON_FACILITY, GLIMMERTON_KIND) for filtering the journal.
void log_cause(std::string_view facility, std::string_view kind, std::string_view detail);

// "<step>: <domain> <code>: <message>" for a GError; "<step>" alone without one.
std::string describe_gerror(std::string_view step, const GError* error);

}  // namespace glimmerton
