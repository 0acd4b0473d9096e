/*
 * Embeds two PNGs of the app's icon at build time and turns them into the a(iiay) value a tray
 * host takes as an icon's pixels. tray_icon_pixmaps decodes each one, passes its pixels through
 * argb32_network_order and appends width, height and bytes; icon_theme_has_app_icon tells whether
 * the theme already has the icon.
 */
#include "platform/shell/tray_icon_pixmaps.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <span>
#include <string_view>

#include "app/app_context.hpp"
#include "app/tray_icon.hpp"

// The icon theme's own PNGs of the app, embedded.
extern "C" const char glimmerton_tray_icon_32[];
extern "C" const char glimmerton_tray_icon_32_end[];
extern "C" const char glimmerton_tray_icon_48[];
extern "C" const char glimmerton_tray_icon_48_end[];
// Each end label sits right after its file's bytes, so end minus start is the size. The closing
// .previous returns to the section that was current, or later output would land in .rodata.
asm(".section .rodata\n"
    ".global glimmerton_tray_icon_32\n"
    ".global glimmerton_tray_icon_32_end\n"
    "glimmerton_tray_icon_32:\n"
    ".incbin \"" GLIMMERTON_TRAY_ICON_32 "\"\n"
    "glimmerton_tray_icon_32_end:\n"
    ".global glimmerton_tray_icon_48\n"
    ".global glimmerton_tray_icon_48_end\n"
    "glimmerton_tray_icon_48:\n"
    ".incbin \"" GLIMMERTON_TRAY_ICON_48 "\"\n"
    "glimmerton_tray_icon_48_end:\n"
    ".previous\n");

namespace glimmerton {

bool icon_theme_has_app_icon() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, BUNDLE_IDENTIFIER);
}

VariantPtr tray_icon_pixmaps() {
  const std::string_view pngs[] = {
      {glimmerton_tray_icon_32, static_cast<std::size_t>(glimmerton_tray_icon_32_end - glimmerton_tray_icon_32)},
      {glimmerton_tray_icon_48, static_cast<std::size_t>(glimmerton_tray_icon_48_end - glimmerton_tray_icon_48)},
  };
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const std::string_view png : pngs) {
    const GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr));
    GErrorSlot error;
    const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_stream(stream.get(), nullptr, error.out()));
    // A PNG that fails to decode is logged and skipped, so the other size can still be offered.
    if (!pixbuf) {
      std::fprintf(stderr, "Tray icon: %s\n", error.message());
      continue;
    }
    const int width = gdk_pixbuf_get_width(pixbuf.get());
    const int height = gdk_pixbuf_get_height(pixbuf.get());
    // The span borrows the pixbuf's own bytes, valid for this pass of the loop.
    const std::span<const std::uint8_t> pixels(gdk_pixbuf_read_pixels(pixbuf.get()),
                                               gdk_pixbuf_get_byte_length(pixbuf.get()));
    // Rows may be padded, so the rowstride goes in beside the width.
    const auto argb = argb32_network_order(pixels, width, height, gdk_pixbuf_get_rowstride(pixbuf.get()),
                                           gdk_pixbuf_get_n_channels(pixbuf.get()));
    if (argb.empty()) continue;
    // The fixed array copies argb, which ends with this pass, and the builder takes over the new
    // variant.
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&pixmaps)));
}

}  // namespace glimmerton
