// The system URL opener: asks the desktop to show a page in the default browser, without
// waiting for it to load. Thread-safe.
#pragma once

#include <string>

namespace glimmerton {

// True when the system accepted the request; its own error text is dropped.
bool open_url_with_system(const std::string& url);

}  // namespace glimmerton
