// The system URL opener: asks the desktop to show a page in the default browser, without
// waiting for it to load. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glimmerton {

// The URL as handed to the system: parsed and serialized, and only for a web page (an
// http or https URL with a host; the scheme in any letter case). Nothing otherwise.
std::optional<std::string> openable_url(std::string_view url);

// True when the system accepted the request; its own error text is dropped.
bool open_url_with_system(const std::string& url);

}  // namespace glimmerton
