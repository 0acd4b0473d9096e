// The desktop module's single entry point, called by main after hook mode declined.
// It builds the application context on its own large-stack thread, checks that the
// context belongs to this build, and then hands over to the window shell.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr const char* BUILT_IN_IDENTIFIER = "io.glimmerton.tovan";
constexpr const char* BUILT_IN_VERSION = "0.3.0-rc.2";
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::optional<std::string> version;
};

AppContext make_context() {
  return AppContext{"Glimmerton", "io.glimmerton.tovan", std::string("0.3.0-rc.2")};
}

// Runs make_context on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> context_on_large_stack() {
  std::optional<AppContext> context;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        *static_cast<std::optional<AppContext>*>(out) = make_context();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return context;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int glimmerton_desktop_main(int, char**) {
  auto context = context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "fatal: unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (context->identifier != BUILT_IN_IDENTIFIER || !context->version ||
      *context->version != BUILT_IN_VERSION) {
    std::fprintf(stderr, "Application identity does not match this build\n");
    return 0;
  }
  // The companion window is not part of this build yet; the commands are reachable
  // through tovan-bridge.
  std::fprintf(stderr,
               "Could not start Glimmerton: this build has no window shell; use tovan-bridge\n");
  return 101;
}
