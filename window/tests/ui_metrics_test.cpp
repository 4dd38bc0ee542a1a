/*
 * Checks that LogUiMetricsOnce turns a filled UiMetrics into four key and value lines, hands them
 * to the writer in order, and returns false without writing anything on a later call. It also
 * checks that FormatUiMetricsLines gives just two lines when the fonts are absent.
 */
#include "window/frame/ui_metrics.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(UiMetrics, FourLinesOnceThroughTheLog) {
  UiMetrics m;
  m.ppiX = m.ppiY = 96;
  m.kitDpiX = m.kitDpiY = 96;
  m.scale = 1.25;
  m.screenWidth = 1920;
  m.screenHeight = 1080;
  m.monitors = 1;
  m.uiLanguage = 0x07;
  // The system fonts come out on the second line in this field order: menu name, height, weight,
  // charset and quality, then the message font's name and height.
  m.systemFonts = UiMetrics::SystemFonts{"DejaVu Sans", -13, 400, 1, 0, "DejaVu Sans", -13};
  m.font = UiMetrics::DialogFont{"Segoe UI", "DejaVu Sans", -12, 400, 1, 15, 7, 71, 70, 4, 1};

  std::vector<std::pair<std::string, std::string>> written;
  const UiLogWriter record = [&](const std::string& k, const std::string& v) { written.emplace_back(k, v); };
  ASSERT_TRUE(LogUiMetricsOnce(m, record));
  EXPECT_FALSE(LogUiMetricsOnce(m, record));  // the second call writes nothing
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0], (std::pair<std::string, std::string>{
                            "ui.dpi", "gdi=96x96 profuis=96x96 aware=1 scale=1.25 screen=1920x1080 monitors=1 "
                                      "acp=65001 uilang=7"}));
  EXPECT_EQ(written[1].second, "menu=DejaVu Sans h=-13 weight=400 charset=1 quality=0 msg=DejaVu Sans h=-13");
  EXPECT_EQ(written[2].second,
            "asked=Segoe UI actual=DejaVu Sans h=-12 weight=400 charset=1 tmHeight=15 tmAveCharWidth=7");
  // The probe line gives delta as native minus engine width, here 71 minus 70, which is 1.
  EXPECT_EQ(written[3], (std::pair<std::string, std::string>{
                            "ui.probe", "native=71 engine=70 delta=1 space=4 win32plain=1"}));

  // Without the system fonts and the dialog font.
  UiMetrics bare;
  const auto lines = FormatUiMetricsLines(bare);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{"ui.font", "theme font not ready"}));
}

}  // namespace
}  // namespace window
