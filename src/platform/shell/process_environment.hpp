// Settings of the whole desktop process, made by the desktop entry before GTK starts and
// while the process has only one thread (changing the environment is not safe once other
// threads may read it): the display backend, the web view's renderer on NVIDIA's driver,
// and the program's name and application name.
#pragma once

namespace glimmerton {

void prepare_desktop_process(const char* program_name, const char* application_name);

}  // namespace glimmerton
