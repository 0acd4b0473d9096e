// The tray item's icon as pixels, for hosts that cannot find it in the icon theme (a build
// run from its folder, the demo): StatusNotifierItem's IconPixmap carries ARGB32 in network
// byte order, row after row. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace glimmerton {

// `pixels` as an image library keeps them: `channels` bytes per pixel (RGB, or RGBA with
// straight alpha), rows `rowstride` bytes apart. Empty when the sizes do not fit the bytes.
std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> pixels, int width, int height,
                                               int rowstride, int channels);

}  // namespace glimmerton
