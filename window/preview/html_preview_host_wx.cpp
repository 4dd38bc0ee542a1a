#include "window/preview/html_preview_host_wx.h"

#include <wx/webview.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifdef __WXGTK__
#include <webkit2/webkit2.h>
#endif

#include "app/file_exist_prompt.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"

namespace window {

namespace {
constexpr char kBlank[] = "about:blank";

#ifdef __WXGTK__
// Tab in the preview goes straight to the window's next control (Shift+Tab
// to the one before). The browser moved the focus out on its own and the
// window then moved it once more, so the control after the preview was
// skipped; a message's links lead nowhere here anyway.
gboolean OnPreviewKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool tab = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab;
  if (!tab || (modifiers & ~GDK_SHIFT_MASK) != 0) return FALSE;
  auto* view = static_cast<wxWebView*>(data);
  view->Navigate((modifiers & GDK_SHIFT_MASK) != 0 ? wxNavigationKeyEvent::IsBackward
                                                   : wxNavigationKeyEvent::IsForward);
  return TRUE;
}
#endif
}  // namespace

bool MakeFileUrl(const std::wstring& filePath, wxString& url) {
  if (filePath.empty()) return false;
  // The address is made from the path's own bytes: wxFileName would read
  // the working folder and write the name through wx's file-name
  // conversion, which follows the locale.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(platform::ToFsPath(filePath), ec).lexically_normal();
  if (ec || !app::PathExists(full)) return false;
  static const char kHex[] = "0123456789ABCDEF";
  std::string address = "file://";
  for (const unsigned char c : full.native()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0x0F];
    }
  }
  url = wxString::FromUTF8(address);
  return true;
}

bool CHtmlPreviewHost::Create(wxWindow* parent, const Rect& rect, int id) {
  Destroy();
  lastError_.clear();
  if (parent == nullptr) {
    lastError_ = L"No parent window.";
    return false;
  }
  if (rect.width < 4 || rect.height < 4) {
    lastError_ = L"Preview area is too small.";
    return false;
  }
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
    lastError_ = L"No web browser engine is available.";
    return false;
  }
  wxWebView* view = wxWebView::New(parent, id, kBlank, wxPoint(rect.x, rect.y), wxSize(rect.width, rect.height),
                                   wxWebViewBackendDefault, wxBORDER_NONE);
  if (view == nullptr) {
    lastError_ = L"The web browser control could not be created.";
    return false;
  }
#ifdef __WXGTK__
  // wx has no switch for scripts; the engine's own settings do.
  auto* webkit = static_cast<WebKitWebView*>(view->GetNativeBackend());
  if (webkit == nullptr) {
    view->Destroy();
    lastError_ = L"The web browser control has no WebKit view.";
    return false;
  }
  WebKitSettings* settings = webkit_web_view_get_settings(webkit);
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_auto_load_images(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#endif
  view->EnableContextMenu(false);
  view->Bind(wxEVT_WEBVIEW_NAVIGATING, &CHtmlPreviewHost::OnNavigating, this);
  // A link that asks for a new window opens nothing.
  view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {});
  SetAccessibleName(view, "Message preview");
#ifdef __WXGTK__
  // Tab reaches the browser itself, inside the window wx named.
  if (AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(webkit))) atk_object_set_name(acc, "Message preview");
  ReportFocusAsControl(GTK_WIDGET(webkit));
  g_signal_connect(webkit, "key-press-event", G_CALLBACK(OnPreviewKeyPress), view);
#endif
  // The browser leaves blank (in the parent's grey) what a repaint reaches
  // of it only in part; the parent's repaints tell when to redraw it whole.
  parent->Bind(wxEVT_PAINT, &CHtmlPreviewHost::OnParentPaint, this);
  parent_ = parent;
  view_ = view;
  return true;
}

void CHtmlPreviewHost::Destroy() {
  if (parent_ != nullptr) parent_->Unbind(wxEVT_PAINT, &CHtmlPreviewHost::OnParentPaint, this);
  parent_ = nullptr;
  if (view_ != nullptr) view_->Destroy();
  view_ = nullptr;
  allowedUrl_.clear();
}

void CHtmlPreviewHost::OnParentPaint(wxPaintEvent& event) {
  event.Skip();  // the parent paints itself as ever
  if (view_ == nullptr || !view_->IsShown()) return;
  std::vector<Rect> damaged;
  for (wxRegionIterator it(parent_->GetUpdateRegion()); it; ++it) damaged.push_back(FromWx(it.GetRect()));
  const wxSize client = parent_->GetClientSize();
  if (redraw_.OnParentRepaint(FromWx(view_->GetRect()), Size{client.x, client.y}, damaged)) view_->Refresh();
}

void CHtmlPreviewHost::OnNavigating(wxWebViewEvent& event) {
  const wxString url = event.GetURL();
  if (url == kBlank || (!allowedUrl_.empty() && url == allowedUrl_)) return;
  event.Veto();
}

void CHtmlPreviewHost::Navigate(const std::wstring& filePath) {
  if (view_ == nullptr || filePath.empty()) return;
  wxString url;
  if (!MakeFileUrl(filePath, url)) return;
  allowedUrl_ = url;
  view_->LoadURL(url);
}

void CHtmlPreviewHost::NavigateBlank() {
  if (view_ == nullptr) return;
  allowedUrl_.clear();
  view_->LoadURL(kBlank);
}

void CHtmlPreviewHost::MoveTo(const Rect& rect) {
  if (view_ == nullptr) return;
  view_->SetSize(ToWx(rect));
  view_->Refresh();
}

}  // namespace window
