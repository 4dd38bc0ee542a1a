// Pango, cairo and GObject as the text drawing uses them, opened the first
// time text is measured or drawn.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include "picture/lazy_library.h"

namespace picture {

// Lists every Pango, cairo and GObject function the text drawing calls, passing each name to X
// once. Both the names array in GetTextLibraries and the TextLibraries slots expand this list, so
// the nth name and the nth slot always stay in step. A function that is called through L() must be
// listed here, or TextLibraries has no member for it.
#define PICTURE_TEXT_FUNCTIONS(X)                                                                               \
  X(cairo_create) X(cairo_destroy) X(cairo_font_options_create) X(cairo_font_options_destroy)                  \
  X(cairo_font_options_set_antialias) X(cairo_font_options_set_hint_metrics) X(cairo_image_surface_create)     \
  X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_move_to) X(cairo_set_source_rgb)  \
  X(cairo_surface_destroy) X(cairo_surface_flush) X(cairo_surface_status) X(g_object_unref)                    \
  X(pango_attr_list_insert) X(pango_attr_list_new) X(pango_attr_list_unref) X(pango_attr_strikethrough_new)   \
  X(pango_attr_underline_new) X(pango_cairo_context_set_font_options) X(pango_cairo_context_set_resolution)   \
  X(pango_cairo_font_map_get_default) X(pango_cairo_show_layout) X(pango_context_load_font)                   \
  X(pango_font_description_free) X(pango_font_description_new) X(pango_font_description_set_absolute_size)    \
  X(pango_font_description_set_family) X(pango_font_description_set_style)                                    \
  X(pango_font_description_set_weight) X(pango_font_get_metrics) X(pango_font_map_create_context)             \
  X(pango_font_metrics_get_ascent) X(pango_font_metrics_get_descent) X(pango_font_metrics_unref)              \
  X(pango_layout_get_line_count) X(pango_layout_get_line_readonly) X(pango_layout_get_pixel_extents)          \
  X(pango_layout_line_get_pixel_extents) X(pango_layout_new) X(pango_layout_set_alignment)                    \
  X(pango_layout_set_attributes) X(pango_layout_set_font_description) X(pango_layout_set_text)

// Holds one member per listed function, in list order. Members are reached only through L(), and
// each text entry point first checks that GetTextLibraries returned non-null.
struct TextLibraries {
  PICTURE_TEXT_FUNCTIONS(PICTURE_LAZY_SLOT)
};

// The functions, or null when the libraries cannot be opened.
const TextLibraries* GetTextLibraries();

}  // namespace picture
