/*
 * Clamps the desktop's raw scale and derives the zoom that corrects for it: 294912 gives raw 3,
 * scale 2 and zoom 2/3.
 */
#include "app/text_scale.hpp"

#include <algorithm>

namespace glimmerton {

namespace {

constexpr double UNIT_DPI = 96.0 * 1024.0;

// Stays above zero for every input, which keeps the division in web_zoom_for defined.
double raw_scale(int xft_dpi) { return xft_dpi > 0 ? xft_dpi / UNIT_DPI : 1.0; }

}  // namespace

double text_scale_for(int xft_dpi) { return std::clamp(raw_scale(xft_dpi), MIN_TEXT_SCALE, MAX_TEXT_SCALE); }

double web_zoom_for(int xft_dpi) { return text_scale_for(xft_dpi) / raw_scale(xft_dpi); }

}  // namespace glimmerton
