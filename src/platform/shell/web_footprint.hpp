#pragma once
// What the companion's web view may spend while it sits on the desktop all day.

#include <webkit2/webkit2.h>

namespace glimmerton {

// Composites the page on the GPU path only while its content asks for it. The app's page asks
// from its first frame, so this alone saves little; what the GPU path costs is kept down by
// painting on the CPU (below).
void apply_light_footprint(WebKitSettings* settings);

// Has the web process paint the page's tiles on the CPU (they are still composited on the
// GPU path). For a window this small, GPU painting costs more than it saves: each kind of
// drawing needs its own shader program, compiled at start (about a second on a software renderer),
// and its buffers stay for the window's life. A choice the person made in the environment
// stands. Sets an environment variable the web process inherits, so it runs first thing,
// before the process has any other thread.
void prefer_cpu_painting();

// Keeps the text caret shown without blinking. WebKit redraws the page for each blink and keeps
// its frame clock running around every redraw: 3-6 % of a core on a software renderer for as
// long as the composer has focus in the active window. With blinking turned off in GTK's
// settings it is worse, as WebKit then asks for a frame on every frame. So blinking stays "on"
// with a period longer than any session: the caret shows at once wherever it moves and stays
// shown, as GTK's own entries do once they stop blinking. Process-wide; this process has no
// other text field. Needs the display open.
void keep_caret_still();

// Hands the allocator's free pages back to the system. A hosted answer frees what it
// allocated, but glibc kept the pages, fragmented: the process grew ~16 KB a question with a
// flat live heap. Called on the main thread once a call's answer has reached the page.
void release_free_memory();

}  // namespace glimmerton
