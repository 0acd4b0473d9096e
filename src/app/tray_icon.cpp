/*
 * Repacks rows of RGB or RGBA pixels as A, R, G, B bytes without row padding, once the sizes are
 * known to fit the buffer.
 */
#include "app/tray_icon.hpp"

#include <cstddef>

namespace glimmerton {

std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> pixels, int width, int height,
                                               int rowstride, int channels) {
  // Must come before the casts below, where a negative size would turn into a huge unsigned one.
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) || rowstride < width * channels) return {};
  // For example, 2 by 2 RGB pixels with a rowstride of 8 need 8 + 6 = 14 bytes, not 16.
  const auto row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  // The last row may end without the padding of the others.
  if (pixels.size() < static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(rowstride) + row_bytes)
    return {};
  std::vector<std::uint8_t> argb;
  argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowstride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
      // Pixels without alpha become opaque. Pushing single bytes gives the same order on any host.
      argb.push_back(channels == 4 ? pixel[3] : 0xff);
      argb.push_back(pixel[0]);
      argb.push_back(pixel[1]);
      argb.push_back(pixel[2]);
    }
  }
  return argb;
}

}  // namespace glimmerton
