// The desktop's text scale ("Large text"): GTK's font resolution, in 1024ths of a dot per
// inch, over the 96 dpi of a scale of one. The companion window is drawn larger by the scale
// and the page zoomed by it, so the page lays out in the same CSS sizes at every scale.
#pragma once

namespace glimmerton {

inline constexpr double MIN_TEXT_SCALE = 1.0;
inline constexpr double MAX_TEXT_SCALE = 2.0;

// The scale the window follows: within [MIN_TEXT_SCALE, MAX_TEXT_SCALE]; 1 for an unset
// (non-positive) resolution.
double text_scale_for(int xft_dpi);

// The zoom level to give the web view. WebKit already zooms a page by the desktop's raw
// scale, whatever it is; this brings the product to text_scale_for.
double web_zoom_for(int xft_dpi);

}  // namespace glimmerton
