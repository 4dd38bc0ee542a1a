// Small pieces between the plain window logic and wx: private messages as
// queued wx events, message boxes, wx's assertion reports, and text and
// rectangle conversions.
#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxDialog;

#include <functional>
#include <memory>
#include <string>

#include "window/common/geometry.h"
#include "window/common/message_box.h"
#include "window/common/window_message.h"

namespace window {

// A posted or sent private message on its way to the window. The event owns
// the message; an event that is never handled frees it (and releases its
// sender) when wx deletes the event.
class WindowMessageEvent : public wxEvent {
 public:
  explicit WindowMessageEvent(std::unique_ptr<PostedMessage> message);
  wxEvent* Clone() const override;  // an empty copy: a message has one owner
  std::unique_ptr<PostedMessage> Take() { return std::move(message_); }

 private:
  std::unique_ptr<PostedMessage> message_;
};

wxDECLARE_EVENT(EVT_WINDOW_MESSAGE, WindowMessageEvent);

// Delivery to `handler` on the user-interface thread as queued events.
MessageDelivery QueueToWindow(wxEvtHandler* handler);

// Message boxes shown with wx, parented to `parent`.
class WxMessageBoxes : public MessageBoxes {
 public:
  explicit WxMessageBoxes(wxWindow* parent) : parent_(parent) {}
  void Show(const std::wstring& text, const std::wstring& title, MessageIcon icon) override;
  bool Ask(const std::wstring& text, const std::wstring& title, const std::wstring& first,
           const std::wstring& second) override;

 private:
  wxWindow* parent_;
};

// Reports wx's assertion failures through `report` (the diagnostic log in
// the program, a test failure in tests) instead of a dialog that would stop
// everything.
void InstallWxAssertHandler(std::function<void(const std::string& report)> report);

// Wide text and wxString are the same UTF-32 text (wxString holds wchar_t):
// no conversion, and no locale, is involved. A path's escaped bytes (see
// platform/path_text.h) are shown as U+FFFD, since GTK takes only valid
// UTF-8; a widget's text is therefore never the path itself when the name
// is not UTF-8, which the destination box makes up for (CTamberlynDlg).
wxString ToWx(const std::wstring& text);
inline std::wstring FromWx(const wxString& text) { return text.ToStdWstring(); }

// The path a GTK file chooser (a wxFileDialog or wxDirDialog just closed
// with OK) chose, from the chooser's own bytes: wx's GetPath() decodes them
// with its file-name conversion, which follows the locale.
std::wstring ChosenPath(wxDialog& dialog);
inline wxRect ToWx(const Rect& r) { return wxRect(r.x, r.y, r.width, r.height); }
inline Rect FromWx(const wxRect& r) { return Rect{r.x, r.y, r.width, r.height}; }

}  // namespace window
