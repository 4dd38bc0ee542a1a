/*
 * Measures the display and fonts with wxWidgets and fontconfig into a UiMetrics for the start-up
 * log, and supplies the dialog and message fonts. GatherUiMetrics reads the first display, the
 * system language, the default GUI font and the dialog font. It measures the probe text both with
 * a screen DC and with a graphics context, so the two engines can be compared. LogUiMetrics hands
 * the result to the once-only logger.
 */
#include "window/frame/ui_metrics_wx.h"

#include <fontconfig/fontconfig.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/fontenum.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <cmath>
#include <memory>

#include "app/settings.h"

namespace window {

namespace {

// The family fontconfig really uses for `face` (what a request for "Segoe
// UI" ends up as on this machine).
std::string MatchedFamily(const wxString& face) {
  std::string family;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face.utf8_str().data()));
  // A face name fontconfig cannot parse gives an empty family.
  if (pattern == nullptr) return family;
  // Fontconfig applies its configuration and defaults before matching; without them the match
  // would ignore the machine's aliases.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
      // The string belongs to `match`, so it is copied before `match` is destroyed.
      family = reinterpret_cast<const char*>(name);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return family;
}

int PixelHeight(const wxFont& font) {
  // Windows reports a font's height as a negative character height in pixels.
  return -font.GetPixelSize().y;
}

}  // namespace

wxFont DialogFont() { return wxFont(wxFontInfo(9).FaceName("Segoe UI")); }

UiMetrics GatherUiMetrics() {
  UiMetrics m;
  const unsigned count = wxDisplay::GetCount();
  m.monitors = static_cast<int>(count);
  if (count > 0) {
    // Only the first display is measured, while `monitors` counts all of them.
    const wxDisplay display(0u);
    const wxSize ppi = display.GetPPI();
    m.ppiX = ppi.x;
    m.ppiY = ppi.y;
    m.scale = display.GetScaleFactor();
    // The toolkit's DPI is derived from the scale: 1.5 gives lround(144.0) = 144, and both axes
    // get it.
    m.kitDpiX = static_cast<int>(std::lround(96 * m.scale));
    m.kitDpiY = m.kitDpiX;
    const wxRect geometry = display.GetGeometry();
    m.screenWidth = geometry.width;
    m.screenHeight = geometry.height;
  }
  m.uiLanguage = app::SettingsBase::QuerySystemLanguage(app::SettingsBase::systemLocaleFile).userLangId;

  const wxFont gui = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  if (gui.IsOk()) {
    UiMetrics::SystemFonts s;
    s.menuFace = gui.GetFaceName().utf8_string();
    s.menuHeight = PixelHeight(gui);
    s.menuWeight = gui.GetNumericWeight();
    // One desktop font is read, so the message font repeats the menu font.
    s.messageFace = s.menuFace;
    s.messageHeight = s.menuHeight;
    m.systemFonts = s;
  }

  const wxFont font = DialogFont();
  if (font.IsOk()) {
    wxScreenDC dc;
    dc.SetFont(font);
    UiMetrics::DialogFont f;
    f.asked = font.GetFaceName().utf8_string();
    f.actual = MatchedFamily(font.GetFaceName());
    f.height = PixelHeight(font);
    f.weight = font.GetNumericWeight();
    // These come from the screen DC with the dialog font selected, so they reflect what the
    // toolkit draws.
    f.tmHeight = dc.GetCharHeight();
    f.tmAveCharWidth = dc.GetCharWidth();
    f.probeNative = dc.GetTextExtent(kUiProbeText).x;
    f.space = dc.GetTextExtent(" ").x;
    // The graphics engine measures the same text on its own.
    if (std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create()); gc) {
      gc->SetFont(font, *wxBLACK);
      wxDouble width = 0;
      wxDouble height = 0;
      gc->GetTextExtent(kUiProbeText, &width, &height);
      // Rounded to the nearest pixel: 71.5 becomes 72.
      f.probeEngine = static_cast<int>(std::lround(width));
    } else {
      f.probeEngine = f.probeNative;
    }
    m.font = f;
  }
  return m;
}

void LogUiMetrics() { LogUiMetricsOnce(GatherUiMetrics(), DiagnosticLogWriter()); }

wxFont GetMessageFont(bool useFallbackFace, bool smallCaption) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // With `smallCaption` the GUI font comes back unchanged. The fallback face is set only when the
  // enumerator lists it as installed.
  if (!smallCaption && useFallbackFace && wxFontEnumerator::IsValidFacename("Tahoma")) font.SetFaceName("Tahoma");
  return font;
}

}  // namespace window
