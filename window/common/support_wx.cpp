/*
 * Links plain window logic to wx. Private messages travel as queued wx events that own their
 * PostedMessage. Message boxes are wx dialogs parented to one window. wx assertion reports go to a
 * replaceable callback. Wide text is converted to wxString, and the path a GTK file chooser picked
 * is read from the chooser's own bytes.
 */
#include "window/common/support_wx.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "platform/path_text.h"
#include "platform/text.h"

namespace window {

// The event type that QueueToWindow's events carry and that the window binds its handler to.
wxDEFINE_EVENT(EVT_WINDOW_MESSAGE, WindowMessageEvent);

WindowMessageEvent::WindowMessageEvent(std::unique_ptr<PostedMessage> message)
    : wxEvent(0, EVT_WINDOW_MESSAGE), message_(std::move(message)) {}

// The copy carries no message. Only the original owns it, so Take on a clone yields null.
wxEvent* WindowMessageEvent::Clone() const { return new WindowMessageEvent(nullptr); }

wxString ToWx(const std::wstring& text) {
  // Text without escaped bytes is handed to wxString as is; only paths with escaped bytes go
  // through DisplayPath.
  if (!platform::HasEscapedBytes(text)) return wxString(text);
  return wxString(platform::DisplayPath(text));
}

std::wstring ChosenPath(wxDialog& dialog) {
#ifdef __WXGTK__
  GtkWidget* widget = dialog.GetHandle();
  if (widget != nullptr && GTK_IS_FILE_CHOOSER(widget)) {
    // gtk_file_chooser_get_filename returns a newly allocated string in the file system's bytes.
    // It is widened with WidenPath so names that are not UTF-8 survive, and then released with
    // g_free.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(widget))) {
      std::wstring path = platform::WidenPath(name);
      g_free(name);
      return path;
    }
  }
#endif
  wxString path;
  // The fallback for other toolkits or a chooser that gave no name. A dialog that is neither a
  // file nor a directory dialog gives an empty path.
  if (dialog.GetClassInfo()->IsKindOf(wxCLASSINFO(wxFileDialog))) path = static_cast<wxFileDialog&>(dialog).GetPath();
  if (dialog.GetClassInfo()->IsKindOf(wxCLASSINFO(wxDirDialog))) path = static_cast<wxDirDialog&>(dialog).GetPath();
  return FromWx(path);
}

MessageDelivery QueueToWindow(wxEvtHandler* handler) {
  // The handler pointer is captured raw, so it must stay valid for as long as the delivery can be
  // called. wxQueueEvent takes ownership of the heap event and is callable from any thread.
  return [handler](std::unique_ptr<PostedMessage> message) {
    wxQueueEvent(handler, new WindowMessageEvent(std::move(message)));
  };
}

void WxMessageBoxes::Show(const std::wstring& text, const std::wstring& title, MessageIcon icon) {
  long style = wxOK;
  switch (icon) {
    case MessageIcon::kInformation:
      style |= wxICON_INFORMATION;
      break;
    case MessageIcon::kExclamation:
      style |= wxICON_EXCLAMATION;
      break;
    case MessageIcon::kError:
      style |= wxICON_ERROR;
      break;
    case MessageIcon::kNone:
      break;
  }
  wxMessageBox(ToWx(text), ToWx(title), style, parent_);
}

bool WxMessageBoxes::Ask(const std::wstring& text, const std::wstring& title, const std::wstring& first,
                         const std::wstring& second) {
  // wxNO_DEFAULT makes the second button the default, so pressing Enter answers false. Any result
  // other than wxID_YES, including a close, counts as the second button.
  wxMessageDialog dialog(parent_, ToWx(text), ToWx(title), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  dialog.SetYesNoLabels(ToWx(first), ToWx(second));
  return dialog.ShowModal() == wxID_YES;
}

void InstallWxAssertHandler(std::function<void(const std::string& report)> report) {
  // wxSetAssertHandler takes a plain function, so the lambda cannot capture. The callback lives in
  // this static instead, and a later call replaces it.
  static std::function<void(const std::string&)> current;
  current = std::move(report);
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    // For example, "frame.cpp:42 OnSize: w > 0 (bad width)". The part in brackets is left out when
    // wx gives no message.
    const std::string text = (file + ":" + wxString::Format("%d", line) + " " + func + ": " + cond +
                              (msg.empty() ? wxString() : " (" + msg + ")"))
                                 .utf8_string();
    if (current) current(text);
  });
}

}  // namespace window
