// The webview shell on GTK 3 + WebKitGTK 4.1: the one companion window with its web view,
// the app's own asset scheme, the page bridge (calls, event channels, the shell's
// built-ins under the window's permissions) and, in builds that allow it, automation by
// WebKitWebDriver. Each is a part of its own beside this file (web_view, scheme_handler,
// page_port, builtins, window_setup, first_show, automation); the shell makes and joins
// them in order. The process's own settings (display backend, renderer, program name) are
// the desktop entry's, made before this runs (process_environment).
//
// Built and run on the main thread; everything of GTK and WebKit stays there. Responders
// and channels handed to command code may be used from any thread: they pass their work
// to the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/command.hpp"
#include "app/dispatch.hpp"
#include "app/window.hpp"
#include "support/result.hpp"

namespace glimmerton {

enum class WindowEvent { CloseRequested, Destroyed };

// Called once after the window exists, before it is shown; an error stops start-up.
using SetupHook = std::function<Result<void>(Window& main_window, const std::optional<std::filesystem::path>& config_dir)>;
// Called on the main thread for the window's events.
using WindowEventHook = std::function<void(Window& window, WindowEvent event, const std::optional<std::filesystem::path>& config_dir)>;
// Given every call that is not one of the shell's built-ins; false when the name is unknown.
using CommandHandler = std::function<bool(CommandArgs args, Responder respond)>;

struct ShellOptions {
  bool automation = false;  // honoured only in builds configured with GLIMMERTON_WEBDRIVER
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the window has closed.
  virtual void run() = 0;
};

class ShellBuilder {
 public:
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& on_window_event(WindowEventHook hook);
  ShellBuilder& invoke_handler(CommandHandler handler);
  // Starts GTK, makes the window from the context and calls the setup hook. The error is
  // the reason, for "Could not start Glimmerton: <reason>". When the app already runs in
  // this session, its window comes to the front instead, and the shell returned here has
  // nothing to run.
  Result<std::unique_ptr<Shell>> build(const AppContext& context, const ShellOptions& options);

 private:
  SetupHook setup_;
  WindowEventHook window_event_;
  CommandHandler handler_;
};

}  // namespace glimmerton
