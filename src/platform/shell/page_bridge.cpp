/*
 * Builds the JavaScript text that joins the page to the shell. page_bridge_script turns the
 * embedded source into a call whose one argument carries the shared names, the built-ins'
 * descriptions and a token, such as new_page_token makes; delivery_script wraps a batch of channel
 * messages for the function named by DELIVER_FUNCTION, one of those names.
 */
#include "platform/shell/page_bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "app/bridge_protocol.hpp"
#include "app/shell_permissions.hpp"
#include "support/strict_json.hpp"

// The page bridge's script, embedded from page_bridge.js beside this file.
extern "C" const char glimmerton_page_bridge_js[];
extern "C" const char glimmerton_page_bridge_js_end[];
// The end label stands before the zero byte, so end minus start is the script's exact length
// without the terminator. .previous returns to the section in use before, or what the compiler
// emits next would land in .rodata.
asm(".section .rodata\n"
    ".global glimmerton_page_bridge_js\n"
    ".global glimmerton_page_bridge_js_end\n"
    "glimmerton_page_bridge_js:\n"
    ".incbin \"" GLIMMERTON_PAGE_BRIDGE_JS "\"\n"
    "glimmerton_page_bridge_js_end:\n"
    ".byte 0\n"
    ".previous\n");

namespace glimmerton {

Result<std::string> new_page_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
  // from what is filled; any other failure gives an error, never a partly random token.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail("no random bytes for the page token");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  // Two digits a byte, high half first: 0xA7 becomes "a7", and 32 bytes make 64 characters.
  for (const unsigned char byte : bytes) {
    token += HEX[byte >> 4];
    token += HEX[byte & 0x0F];
  }
  return token;
}

namespace {

// Each built-in as the script makes its method: {method, name} and, for one with
// parameters, "positional" or "fields" with their names.
json builtin_methods() {
  json methods = json::array();
  for (const BuiltinSpec& builtin : builtin_table()) {
    json method = {{"method", std::string(builtin.page_method)}, {"name", std::string(builtin.name)}};
    json names = json::array();
    for (const std::string_view name : builtin.arg_names)
      if (!name.empty()) names.push_back(std::string(name));
    // With any other page_args the names are dropped and the entry holds only method and name.
    if (builtin.page_args == PageArgs::Positional) method["positional"] = std::move(names);
    else if (builtin.page_args == PageArgs::Fields) method["fields"] = std::move(names);
    methods.push_back(std::move(method));
  }
  return methods;
}

}  // namespace

std::string page_bridge_script(std::string_view token) {
  // The file is one function expression; it is called with the shared names.
  const std::string_view source(glimmerton_page_bridge_js,
                                static_cast<std::size_t>(glimmerton_page_bridge_js_end - glimmerton_page_bridge_js));
  const json names = {{"origin", std::string(APP_ORIGIN)},
                      {"handler", std::string(BRIDGE_HANDLER)},
                      {"deliver", std::string(DELIVER_FUNCTION)},
                      {"channel", std::string(CHANNEL_MARKER)},
                      {"reply", {{"ok", std::string(REPLY_OK)}, {"error", std::string(REPLY_ERROR)}}},
                      {"builtins", builtin_methods()},
                      {"token", std::string(token)}};
  std::string script = "(";
  script.append(source).append(")(").append(to_compact(names)).append(");\n");
  return script;
}

// The batch is encoded a second time, as a JSON string, so the page's function receives text to
// parse: [[3,0,"hi"]] is passed as "[[3,0,\"hi\"]]". In a page where the function is not defined,
// the && makes the script do nothing instead of throwing.
std::string delivery_script(std::string_view batch) {
  const std::string name = to_compact(json(std::string(DELIVER_FUNCTION)));
  std::string script = "window[";
  script.append(name).append("] && window[").append(name).append("](");
  script.append(to_compact(json(std::string(batch)))).append(");");
  return script;
}

}  // namespace glimmerton
