// The one executable. Hook mode is handled first and links only what it needs; the
// desktop companion lives in a module that is loaded only when this is not a hook run,
// so that a hook call never pays for the GUI libraries.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "skill_monitor/skill_monitor.hpp"

namespace {

constexpr const char* ENTRY_POINT = "glimmerton_desktop_main";
using DesktopMain = int (*)(int argc, char** argv);

std::filesystem::path executable_directory() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

// Beside the executable (the build folder), then the install's library folder.
std::vector<std::filesystem::path> module_candidates() {
  const auto dir = executable_directory();
  return {dir / GLIMMERTON_DESKTOP_MODULE,
          dir.parent_path() / "lib" / "glimmerton-tovan" / GLIMMERTON_DESKTOP_MODULE};
}

int fatal(const std::string& reason) {
  std::fprintf(stderr, "Could not start Glimmerton: %s\n", reason.c_str());
  return 101;
}

}  // namespace

int main(int argc, char** argv) {
  if (glimmerton::handle_hook(argc, argv)) return 0;

  std::string reasons;
  for (const auto& candidate : module_candidates()) {
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      if (!reasons.empty()) reasons += "; ";
      reasons += why ? why : candidate.string();
      continue;
    }
    auto entry = reinterpret_cast<DesktopMain>(::dlsym(module, ENTRY_POINT));
    if (entry == nullptr) return fatal(candidate.string() + " has no desktop entry point");
    // The module stays loaded until the process ends.
    return entry(argc, argv);
  }
  return fatal("desktop module not found (" + reasons + ")");
}
