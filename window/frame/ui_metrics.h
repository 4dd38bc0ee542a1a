// The one-time log of the display and font metrics at start-up, so that a
// report of a badly drawn window says what the program measured. The values
// are gathered by the view (ui_metrics_wx.cpp); formatting and the
// once-per-process rule live here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace window {

struct UiMetrics {
  // "ui.dpi"
  int ppiX = 96, ppiY = 96;          // the display's pixels per inch
  int kitDpiX = 96, kitDpiY = 96;    // what the toolkit scales by
  int aware = 1;                     // the toolkit scales for the display
  double scale = 1.0;                // the display's content scale
  int screenWidth = 0, screenHeight = 0;
  int monitors = 0;
  unsigned codePage = 65001;         // text is UTF-8 throughout
  unsigned uiLanguage = 0;           // the user's language id (0 unknown)

  // "ui.sysfont": the menu and message fonts of the desktop, when known.
  struct SystemFonts {
    std::string menuFace;
    int menuHeight = 0, menuWeight = 400, menuCharset = 1, menuQuality = 0;
    std::string messageFace;
    int messageHeight = 0;
  };
  std::optional<SystemFonts> systemFonts;

  // "ui.font" and "ui.probe": the dialog's font, when the window has one.
  struct DialogFont {
    std::string asked;   // the face requested
    std::string actual;  // the face fontconfig matched
    int height = 0, weight = 400, charset = 1, tmHeight = 0, tmAveCharWidth = 0;
    int probeNative = 0;  // width of the probe text measured by the toolkit
    int probeEngine = 0;  // the same width measured by the graphics engine
    int space = 0;        // width of one blank
    int plainText = 1;    // text is drawn by the toolkit's plain text path
  };
  std::optional<DialogFont> font;
};

// The text whose width "ui.probe" reports.
inline constexpr char kUiProbeText[] = "Add File(s)";

// The log lines as (key, message), in order.
std::vector<std::pair<std::string, std::string>> FormatUiMetricsLines(const UiMetrics& metrics);

using UiLogWriter = std::function<void(const std::string& key, const std::string& message)>;

// Writes the lines through `write` on the first call of the process only;
// true when it wrote them.
bool LogUiMetricsOnce(const UiMetrics& metrics, const UiLogWriter& write);

// The diagnostic log as a UiLogWriter.
UiLogWriter DiagnosticLogWriter();

}  // namespace window
