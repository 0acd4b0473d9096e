// The embedded front end: every file of the built page, compiled into the desktop module
// (see cmake/embed_assets.cmake), served to the webview from the app's own scheme. Nothing
// is read from disk at run time.
#pragma once

#include <span>
#include <string_view>

namespace glimmerton {

struct EmbeddedAsset {
  std::string_view path;  // relative to the page's root, e.g. "assets/index-3f2a1c.js"
  std::string_view bytes;
};

// Defined by the generated source linked into the module.
std::span<const EmbeddedAsset> embedded_front_end();

inline constexpr std::string_view ENTRY_DOCUMENT = "index.html";

// The asset for a request path ("/" and "" give the entry document; a query or fragment is
// ignored); nullptr when there is none.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path);

// The Content-Type to serve a file with, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace glimmerton
