// The link control of the picture dialogs.
#pragma once

#include <wx/stattext.h>

#include <string>

namespace window {

// A link: underlined blue text with a hand cursor. A click opens the address
// with xdg-open, only for http, https and mailto addresses, or sends a
// command to a window instead when one is set.
class CUrlStatic : public wxStaticText {
 public:
  CUrlStatic(wxWindow* parent, int id, const wxString& label);
  void SetURL(const std::wstring& address);
  void SetCommand(int command, wxEvtHandler* target);
  const std::wstring& URL() const { return address_; }

 private:
  std::wstring address_;
  int command_ = 0;
  wxEvtHandler* target_ = nullptr;
};

}  // namespace window
