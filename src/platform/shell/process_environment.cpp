#include "platform/shell/process_environment.hpp"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>

namespace glimmerton {

void prepare_desktop_process(const char* program_name, const char* application_name) {
  // Positioning, keep-above and dragging need X11; under Wayland the window goes through
  // XWayland.
  gdk_set_allowed_backends("x11");
  // NVIDIA's proprietary driver leaves the page blank with WebKit's DMA-BUF renderer; only
  // there is it turned off (elsewhere it stays on: the fallback renderer leaves traces of
  // earlier frames under translucent areas of a transparent page). The user's own choice
  // wins.
  std::error_code error;
  if (std::filesystem::exists("/sys/module/nvidia", error)) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  g_set_prgname(program_name);
  g_set_application_name(application_name);
}

}  // namespace glimmerton
