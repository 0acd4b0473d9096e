#pragma once
// What the companion's web view may spend while it sits on the desktop all day.

#include <webkit2/webkit2.h>

namespace glimmerton {

// Composites the page on the GPU path only while its content asks for it: the small, mostly
// still page then paints without the compositor's buffers most of the time, which the web
// process otherwise keeps for the window's whole life.
void apply_light_footprint(WebKitSettings* settings);

}  // namespace glimmerton
