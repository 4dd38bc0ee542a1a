// The HTML view of the online dialogs, for text from the maker's servers.
#pragma once

#include <wx/html/htmlwin.h>
#include <wx/settings.h>

#include <map>

namespace window {

// An HTML view for text from the maker's servers: it runs no script (wx's
// HTML view has none), fetches nothing but the pictures of the program's
// own memory file system, and does nothing on a link (links have no action
// here), so a page can neither read a local file nor reach the network.
class ContainedHtmlWindow : public wxHtmlWindow {
 public:
  ContainedHtmlWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
      : wxHtmlWindow(parent, id, pos, size, wxHW_SCROLLBAR_AUTO | wxCLIP_SIBLINGS | wxCLIP_CHILDREN) {
    SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    const wxFont gui = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    SetStandardFonts(gui.GetPointSize(), gui.GetFaceName());
  }

  // Names the page may use for pictures of the memory file system.
  void AllowPicture(const wxString& name) { pictures_[name] = "memory:" + name; }

  wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const override {
    if (type == wxHTML_URL_IMAGE) {
      const auto it = pictures_.find(url);
      if (it != pictures_.end()) {
        *redirect = it->second;
        return wxHTML_REDIRECT;
      }
      for (const auto& [name, target] : pictures_) {
        if (url == target) return wxHTML_OPEN;
      }
    }
    return wxHTML_BLOCK;
  }

  void OnLinkClicked(const wxHtmlLinkInfo&) override {}

 private:
  std::map<wxString, wxString> pictures_;
};

}  // namespace window
