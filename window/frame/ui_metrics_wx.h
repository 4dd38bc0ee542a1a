// The display and font measurements behind the start-up metrics log, and
// the message font.
#pragma once

#include <wx/font.h>

#include "window/frame/ui_metrics.h"

namespace window {

// The dialog's font: the template's face and size, which fontconfig
// resolves to the nearest installed face.
wxFont DialogFont();

// Measures the display, the desktop's fonts and the dialog's font.
UiMetrics GatherUiMetrics();

// Writes the four metrics lines to the diagnostic log, once per process.
void LogUiMetrics();

// The desktop's menu font, or with `smallCaption` its small caption font (the
// same on this desktop); with `useFallbackFace` the menu font takes "Tahoma"
// when that face is installed.
wxFont GetMessageFont(bool useFallbackFace, bool smallCaption);

}  // namespace window
