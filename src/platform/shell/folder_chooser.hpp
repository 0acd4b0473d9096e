// The system's folder chooser (GtkFileChooserNative, so a desktop portal is used where
// there is one), asked from a worker thread: the dialog runs on the main thread, the
// worker waits for the person's answer. Above the app's own window, which it belongs to.
#pragma once

#include <optional>
#include <string>

#include "connection/environment.hpp"

namespace glimmerton {

FolderChooser native_folder_chooser();

// Answers `path` at once without showing anything: the test seam of automation builds.
FolderChooser fixed_folder_chooser(std::optional<std::string> path);

}  // namespace glimmerton
