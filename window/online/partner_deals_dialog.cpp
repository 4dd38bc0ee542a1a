#include "window/online/partner_deals_dialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/html/htmlcell.h>
#include <wx/html/winpars.h>
#include <wx/log.h>

#include <map>

#include "online/links.h"
#include "online/web_page.h"
#include "window/common/accessibility_wx.h"
#include "window/common/command_ids.h"
#include "window/common/resources.h"
#include "window/common/support_wx.h"
#include "window/online/contained_html_ctrl.h"
#include "window/online/partner_deals_page.h"
#include "window/online/promo_layout.h"
#include "window/online/resource_bitmap_wx.h"

namespace window {

namespace {

// A button that opens its own link and keeps the click from its parent.
class LinkButton : public wxButton {
 public:
  LinkButton(wxWindow* parent, const wxString& text, std::wstring link) : link_(std::move(link)) {
    Create(parent, kPdealButtonId, text, wxDefaultPosition, wxDefaultSize, wxCLIP_SIBLINGS | wxCLIP_CHILDREN | wxTAB_TRAVERSAL);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { online::OpenWebPage(link_); });
  }

 private:
  std::wstring link_;
};

// Places the page's inline controls: <inline_control id="NAME"> shows the
// control registered under NAME.
// The cells it made are recorded by name (they belong to the page).
class InlineControlHandler : public wxHtmlWinTagHandler {
 public:
  InlineControlHandler(std::map<wxString, wxWindow*> controls, std::map<wxString, wxHtmlCell*>& cells)
      : controls_(std::move(controls)), cells_(cells) {}
  wxString GetSupportedTags() override { return "INLINE_CONTROL"; }
  bool HandleTag(const wxHtmlTag& tag) override {
    const auto it = controls_.find(tag.GetParam("ID"));
    if (it != controls_.end()) {
      auto* cell = new wxHtmlWidgetCell(it->second, 0);
      m_WParser->GetContainer()->InsertCell(cell);
      cells_[it->first] = cell;
    }
    return false;
  }

 private:
  std::map<wxString, wxWindow*> controls_;
  std::map<wxString, wxHtmlCell*>& cells_;
};

class CDlgPDEAL : public wxDialog {
 public:
  CDlgPDEAL(wxWindow* parent, const TextLookup& texts) {
    Create(parent, wxID_ANY, ToWx(texts.Get(L"APP_NAME")), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    SetFont(wxFontInfo(8).FaceName("MS Shell Dlg"));
    SetClientSize(ConvertDialogToPixels(wxSize(543, 311)));
    auto* html = new ContainedHtmlWindow(this, kIdPromoHtml, wxPoint(0, 0), GetClientSize());
    SetAccessibleName(html, "Partner deals");

    wxFont bold = GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    bold.SetPixelSize(wxSize(0, 20));
    auto* order = new LinkButton(html, ToWx(texts.Get(L"ID_HELP_ORDERONLINE")), online::BuildOrderLink(L"pdeal_order_button", nullptr));
    auto* promos = new LinkButton(html, ToWx(texts.Get(L"GETNOW")), online::BuildPromoPageLink(L"pdeal_promos"));
    order->SetBitmap(LoadResourceBitmap(kPdealOrderIcon, 24));
    promos->SetBitmap(LoadResourceBitmap(kPdealPromoIcon, 24));
    for (wxButton* b : {static_cast<wxButton*>(order), static_cast<wxButton*>(promos)}) {
      b->SetFont(bold);
      b->SetSize(b->GetBestSize());
    }
    html->GetParser()->AddTagHandler(
        new InlineControlHandler({{"push_button", order}, {"push_button2", promos}}, cells_));

    // "boxes.bmp" comes from the program's own pictures, through the memory
    // file system; it is registered anew at every opening.
    static const bool memoryHandler = [] {
      wxFileSystem::AddHandler(new wxMemoryFSHandler);
      return true;
    }();
    (void)memoryHandler;
    const wxBitmap boxes = LoadResourceBitmap(kPdealBoxesBitmap);
    wxLogNull quiet;  // removing a file the memory file system lacks is no error here
    wxMemoryFSHandler::RemoveFile(ToWx(kPdealBoxesName));
    if (boxes.IsOk()) wxMemoryFSHandler::AddFile(ToWx(kPdealBoxesName), boxes.ConvertToImage(), wxBITMAP_TYPE_PNG);
    html->AllowPicture(ToWx(kPdealBoxesName));
    html->SetPage(ToWx(BuildPartnerDealsPage(CurrentPartnerValues(), texts)));

    // As high as the second button's bottom plus two of its heights. The
    // button takes its place when the page is drawn; its cell has it now.
    const auto second = cells_.find(ToWx(kPdealPromoButton));
    if (second != cells_.end()) {
      const int top = second->second->GetAbsPos().y;
      const int height = 3 * (top + second->second->GetHeight()) - 2 * top;
      if (height > 0) {
        SetClientSize(GetClientSize().x, height);
        html->SetSize(GetClientSize());
      }
    }
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_CANCEL); });
    // It has no buttons of its own: Escape ends it wherever the focus is.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_ESCAPE) {
        EndModal(wxID_CANCEL);
      } else {
        event.Skip();
      }
    });
    CentreOnParent();
  }

 private:
  std::map<wxString, wxHtmlCell*> cells_;
};

}  // namespace

void ShowPartnerDealsDialog(wxWindow* parent, const TextLookup& texts) {
  CDlgPDEAL dialog(parent, texts);
  dialog.ShowModal();
}

}  // namespace window
