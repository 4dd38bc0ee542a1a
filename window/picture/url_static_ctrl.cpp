/*
 * Turns a static text into a link. When the left button is released, it either sends the stored
 * command to the stored handler or opens the stored address.
 */
#include "window/picture/url_static_ctrl.h"

#include <wx/stattext.h>
#include <wx/settings.h>

#include "online/web_page.h"

namespace window {

CUrlStatic::CUrlStatic(wxWindow* parent, int id, const wxString& label) : wxStaticText(parent, id, label) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetUnderlined(true);
  SetFont(font);
  SetForegroundColour(wxColour(0, 0, 255));
  SetCursor(wxCursor(wxCURSOR_HAND));
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
    // A command is sent only when it has both a non-zero id and a target; otherwise the click
    // falls through to the address.
    if (command_ != 0 && target_ != nullptr) {
      wxCommandEvent command(wxEVT_MENU, command_);
      target_->ProcessEvent(command);
      return;
    }
    // Addresses come from language files: only web and mail links open.
    online::OpenWebPage(address_);
  });
}

void CUrlStatic::SetURL(const std::wstring& address) { address_ = address; }

void CUrlStatic::SetCommand(int command, wxEvtHandler* target) {
  command_ = command;
  target_ = target;
}

}  // namespace window
