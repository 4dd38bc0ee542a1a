// The browser of the message preview: a wxWebView on WebKitGTK with
// JavaScript off, that shows only the preview's own page (any other
// navigation, a clicked link included, is refused) and "about:blank". It
// redraws the browser whole when its parent repaints over it.
#pragma once

#include <wx/string.h>

#include <string>

#include "window/common/geometry.h"
#include "window/preview/repaint_region.h"

class wxPaintEvent;
class wxWebView;
class wxWindow;
class wxWebViewEvent;

namespace window {

// The page's address: the full path's bytes, percent-encoded beyond ASCII
// letters, digits, '/' and "-._~". False for an empty path or one where
// nothing exists (the browser then keeps its page).
bool MakeFileUrl(const std::wstring& filePath, wxString& url);

class CHtmlPreviewHost {
 public:
  CHtmlPreviewHost() = default;
  ~CHtmlPreviewHost() { Destroy(); }
  CHtmlPreviewHost(const CHtmlPreviewHost&) = delete;
  CHtmlPreviewHost& operator=(const CHtmlPreviewHost&) = delete;

  // Creates the browser as a child of `parent` over `rect`; false with the
  // reason in LastError().
  bool Create(wxWindow* parent, const Rect& rect, int id);
  void Destroy();
  bool Exists() const { return view_ != nullptr; }

  void Navigate(const std::wstring& filePath);
  void NavigateBlank();
  void MoveTo(const Rect& rect);

  const std::wstring& LastError() const { return lastError_; }
  wxWebView* View() const { return view_; }

 private:
  void OnNavigating(wxWebViewEvent& event);
  void OnParentPaint(wxPaintEvent& event);

  wxWindow* parent_ = nullptr;
  wxWebView* view_ = nullptr;
  WholeRedrawPolicy redraw_;
  std::wstring lastError_;
  wxString allowedUrl_;  // the page on show (or being opened)
};

}  // namespace window
