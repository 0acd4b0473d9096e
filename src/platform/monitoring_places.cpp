/*
 * Derives two paths, one from the user's state folder and one from the link the kernel keeps to
 * the running program, without creating either or checking that it exists.
 */
#include "platform/monitoring_places.hpp"

#include <glib.h>

#include <string_view>
#include <system_error>

#include "app/app_context.hpp"

namespace glimmerton {

namespace {

constexpr const char* EXECUTABLE_NAME = "glimmerton-tovan";
// A program replaced while it runs (a package upgrade) reads as "<path> (deleted)".
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

}  // namespace

std::filesystem::path monitoring_directory() {
  return std::filesystem::path(g_get_user_state_dir()) / BUNDLE_IDENTIFIER / "monitoring";
}

std::filesystem::path hook_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  const std::string& text = self.native();
  // text refers into self, so substr has to make its own copy before the assignment overwrites it.
  if (text.ends_with(DELETED_SUFFIX)) self = text.substr(0, text.size() - DELETED_SUFFIX.size());
  return self.parent_path() / EXECUTABLE_NAME;
}

}  // namespace glimmerton
