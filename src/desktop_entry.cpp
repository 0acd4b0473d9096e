// The desktop module's single entry point, called by main after hook mode declined.
// Start-up, in order: the process's settings (the web view's painting and renderer choices
// in the environment, the display backend, the program's name; made while this is the only
// thread), the application context on its own 8 MiB thread, the identity check, then the
// shell built with the setup hook, the window-event hook and the command handler, run until
// the window has closed.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "app/build_settings.hpp"
#include "app/command_table.hpp"
#include "app/companion_window.hpp"
#include "app/dispatch.hpp"
#include "app/runtime.hpp"
#include "connection/credential_io.hpp"
#include "platform/curl_http.hpp"
#include "platform/monitoring_places.hpp"
#include "platform/secret_service_store.hpp"
#include "platform/shell/folder_chooser.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/process_environment.hpp"
#include "platform/shell/web_footprint.hpp"
#include "platform/url_opener.hpp"

namespace glimmerton {
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// Runs make_app_context on a thread with an 8 MiB stack and waits for it; nothing when
// the thread could not be started.
std::optional<AppContext> context_on_large_stack() {
  std::optional<AppContext> context;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        *static_cast<std::optional<AppContext>*>(out) = make_app_context();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  return context;
}

struct DesktopOptions {
  ShellOptions shell;
  // Automation only: the folder chooser answers this path without showing a dialog.
  std::optional<std::string> chosen_folder;
};

DesktopOptions parse_options(int argc, char** argv) {
  constexpr std::string_view CHOOSE_FOLDER = "--choose-folder=";
  DesktopOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.shell.automation = true;
    else if (arg.starts_with(CHOOSE_FOLDER)) options.chosen_folder = std::string(arg.substr(CHOOSE_FOLDER.size()));
  }
  return options;
}

int run_desktop(AppContext& context, const DesktopOptions& desktop) {
  const ShellOptions& options = desktop.shell;
  SecretServiceStore credentials;
  CurlHttpClientFactory http;
  Environment env;
  env.credentials = &credentials;
  env.http = &http;
  env.open_url = open_url_with_system;
  env.website_origin = build_settings::WEBSITE_ORIGIN;
  env.provider_origin = build_settings::PROVIDER_ORIGIN;
  env.monitoring_directory = monitoring_directory();
  env.hook_executable = hook_executable();
  env.choose_folder = options.automation && desktop.chosen_folder ? fixed_folder_chooser(desktop.chosen_folder)
                                                                   : native_folder_chooser();
  // Leaked on purpose: tasks still waiting on the network when the window closes are
  // abandoned, not joined (see the end of this function).
  auto* runtime = new Runtime();

  auto shell = ShellBuilder()
                   .setup([](Window& window, const std::optional<std::filesystem::path>& config_dir) -> Result<void> {
                     if (!restore_position(window, config_dir)) return fail("could not restore the window position");
                     return {};
                   })
                   .on_window_event([](Window& window, WindowEvent event,
                                       const std::optional<std::filesystem::path>& config_dir) {
                     if (event == WindowEvent::CloseRequested) save_position(window, config_dir);
                   })
                   .invoke_handler([runtime, &env](CommandArgs args, Responder respond) {
                     return dispatch(command_table(), *runtime, env, std::move(args), std::move(respond));
                   })
                   .build(context, options);
  if (!shell) {
    std::fprintf(stderr, "Could not start Glimmerton: %s\n", shell.error().c_str());
    return 101;
  }
  (*shell)->run();

  // The window has closed. Let credential work already queued finish, so that no store
  // write is cut in half, then leave without waiting for network requests still open.
  run_credential_operation([]() -> Result<json> { return json(nullptr); });
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace
}  // namespace glimmerton

extern "C" __attribute__((visibility("default"))) int glimmerton_desktop_main(int argc, char** argv) {
  using namespace glimmerton;
  prefer_cpu_painting();
  prepare_desktop_process(BUNDLE_IDENTIFIER, PRODUCT_NAME);
  auto context = context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "fatal: unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!identity_matches(*context, product::IDENTIFIER, product::VERSION)) {
    std::fprintf(stderr, "Application identity does not match this build\n");
    return 0;
  }
  DesktopOptions options = parse_options(argc, argv);
#ifndef GLIMMERTON_WEBDRIVER
  options.shell.automation = false;  // a release build cannot be automated
#endif
  return run_desktop(*context, options);
}
