/*
 * Turns a UiMetrics snapshot into keyed log lines and writes them at most once per process.
 * FormatUiMetricsLines always gives "ui.dpi" and "ui.font". It adds "ui.sysfont" when the desktop
 * fonts are known and "ui.probe" only with a measured dialog font, so two to four lines.
 * LogUiMetricsOnce sends them to any writer; DiagnosticLogWriter converts them to wide text for
 * the diagnostic log.
 */
#include "window/frame/ui_metrics.h"

#include <atomic>

#include "app/diag_log.h"
#include "platform/format.h"
#include "platform/text.h"

namespace window {

std::vector<std::pair<std::string, std::string>> FormatUiMetricsLines(const UiMetrics& m) {
  std::vector<std::pair<std::string, std::string>> lines;
  lines.emplace_back("ui.dpi", platform::FormatText(
                                   "gdi=%dx%d profuis=%dx%d aware=%d scale=%.2f screen=%dx%d monitors=%d acp=%u uilang=%u",
                                   m.ppiX, m.ppiY, m.kitDpiX, m.kitDpiY, m.aware, m.scale, m.screenWidth,
                                   m.screenHeight, m.monitors, m.codePage, m.uiLanguage));
  if (m.systemFonts) {
    const auto& s = *m.systemFonts;
    lines.emplace_back("ui.sysfont",
                       platform::FormatText("menu=%s h=%d weight=%d charset=%d quality=%d msg=%s h=%d",
                                            s.menuFace.c_str(), s.menuHeight, s.menuWeight, s.menuCharset,
                                            s.menuQuality, s.messageFace.c_str(), s.messageHeight));
  }
  if (m.font) {
    const auto& f = *m.font;
    // The face actually used is cut to 63 characters, as its buffer holds.
    const std::wstring actual = platform::Utf8ToWide(f.actual).substr(0, 63);
    lines.emplace_back("ui.font",
                       platform::FormatText("asked=%s actual=%s h=%d weight=%d charset=%d tmHeight=%d tmAveCharWidth=%d",
                                            f.asked.c_str(), platform::WideToUtf8(actual).c_str(), f.height,
                                            f.weight, f.charset, f.tmHeight, f.tmAveCharWidth));
    lines.emplace_back("ui.probe", platform::FormatText("native=%d engine=%d delta=%d space=%d win32plain=%d",
                                                        f.probeNative, f.probeEngine, f.probeNative - f.probeEngine,
                                                        f.space, f.plainText));
  } else {
    // Without a dialog font there is no probe line either.
    lines.emplace_back("ui.font", "theme font not ready");
  }
  return lines;
}

bool LogUiMetricsOnce(const UiMetrics& metrics, const UiLogWriter& write) {
  static std::atomic<bool> logged{false};
  // The exchange sets the flag and returns its old value in one step, so exactly one caller
  // writes. Every later call, even with other metrics, writes nothing.
  if (logged.exchange(true)) return false;
  for (const auto& [key, message] : FormatUiMetricsLines(metrics)) write(key, message);
  return true;
}

UiLogWriter DiagnosticLogWriter() {
  return [](const std::string& key, const std::string& message) {
    // Keys and messages arrive as UTF-8 and are widened for the log.
    app::WriteLogLine(platform::Utf8ToWide(key).c_str(), platform::Utf8ToWide(message).c_str());
  };
}

}  // namespace window
