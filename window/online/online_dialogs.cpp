#include "window/online/online_dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/html/winpars.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "online/links.h"
#include "online/web_page.h"
#include "platform/text.h"
#include "platform/thread_start.h"
#include "window/frame/accessibility.h"
#include "window/frame/command_ids.h"
#include "window/online/dlg_update_model.h"
#include "window/online/pdeal_page.h"
#include "window/online/promo_layout.h"
#include "window/online/promo_picture.h"
#include "window/online/report_bug_dialog_model.h"
#include "window/frame/resources.h"
#include "window/frame/wx_support.h"

namespace window {

namespace {

wxBitmap ResourceBitmap(int number, int side = 0) { return LoadResourceBitmap(number, side); }

}  // namespace

wxBitmap LoadResourceBitmap(int number, int side) {
  EnsureImageHandlers();
  const EmbeddedPicture* picture = FindEmbeddedPicture(number);
  if (picture == nullptr) return wxBitmap();
  wxLogNull quiet;
  wxMemoryInputStream stream(picture->data, picture->size);
  wxImage image(stream, wxBITMAP_TYPE_PNG);
  if (!image.IsOk()) return wxBitmap();
  if (side > 0 && (image.GetWidth() != side || image.GetHeight() != side)) {
    image.Rescale(side, side, wxIMAGE_QUALITY_HIGH);
  }
  return wxBitmap(image);
}

namespace {

// A font of the given weight and character height in pixels.
// The face is named as it is (fontconfig picks the nearest installed one):
// wx's SetFaceName would refuse a face it cannot list.
wxFont PixelFont(const wxFont& base, const FontSpec& spec) {
  return wxFont(wxFontInfo(wxSize(0, spec.pixelHeight))
                    .FaceName(spec.face.empty() ? base.GetFaceName() : ToWx(spec.face))
                    .Weight(spec.weight));
}

// Dialog units of the dialog's own font, converted by wx as Windows does.
wxRect DluRect(wxWindow* dialog, const Rect& r) {
  const wxPoint p = dialog->ConvertDialogToPixels(wxPoint(r.x, r.y));
  const wxSize s = dialog->ConvertDialogToPixels(wxSize(r.width, r.height));
  return wxRect(p, s);
}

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

// ---------------------------------------------------------------------------
// The update dialog.

class CDlgUpdate : public wxDialog {
 public:
  CDlgUpdate(wxWindow* parent, const std::wstring& version, const TextLookup& texts)
      : model_(BuildUpdateDialogModel(version, texts, app::theSettings.onceMajorUpdate != 0)) {
    Create(parent, wxID_ANY, ToWx(model_.caption), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    SetFont(wxFontInfo(8).FaceName("MS Shell Dlg"));
    SetClientSize(ConvertDialogToPixels(wxSize(333, 177)));
    const wxFont base = GetFont();

    auto* heading = new wxStaticText(this, kIdUpdateHeading, ToWx(model_.heading), DluRect(this, {0, 8, 333, 20}).GetPosition(),
                                     DluRect(this, {0, 8, 333, 20}).GetSize(), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    heading->SetFont(PixelFont(base, model_.headingFont));

    const wxRect messageRect = DluRect(this, {109, 37, 212, 88});
    auto* message = new wxStaticText(this, kIdUpdateMessage, wxString(), messageRect.GetPosition(), messageRect.GetSize(),
                                     wxST_NO_AUTORESIZE);
    message->SetFont(PixelFont(base, model_.messageFont));
    // Windows' "\r\n" line ends are plain line feeds here.
    wxString text = ToWx(model_.message);
    text.Replace("\r\n", "\n");
    message->SetLabel(text);
    message->Wrap(messageRect.width);

    // The picture keeps its size where it fits beside the message; a 256
    // pixel icon would cover the text in this template, so it is drawn as
    // large as the room left of the message allows.
    const wxRect pictureAt = DluRect(this, {11, 31, 21, 20});
    const int room = std::max(16, std::min(messageRect.x - pictureAt.x - 8, DluRect(this, {0, 0, 0, 110}).height));
    const int side = std::min(model_.pictureSize, room);
    auto* picture = new wxStaticBitmap(this, kIdUpdatePicture, ResourceBitmap(model_.pictureIcon, side),
                                       pictureAt.GetPosition(), wxSize(side, side));
    SetAccessibleName(picture, "Update");

    const wxRect checkRect = DluRect(this, {7, 128, 286, 10});
    check_ = new wxCheckBox(this, ToWxId(kIdUpdateCheck), ToWx(model_.checkText), checkRect.GetPosition(),
                            wxSize(checkRect.width, -1));
    check_->Show(model_.checkVisible);

    const wxRect actionRect = DluRect(this, {35, 145, 147, 26});
    auto* action = new wxButton(this, kIdUpdateAction, ToWx(model_.actionText), actionRect.GetPosition(), actionRect.GetSize());
    action->SetFont(PixelFont(base, model_.actionFont));
    if (model_.actionIcon != 0) action->SetBitmap(ResourceBitmap(model_.actionIcon, 24));
    action->SetDefault();
    const wxRect cancelRect = DluRect(this, {196, 145, 102, 26});
    auto* cancel = new wxButton(this, kIdUpdateCancel, ToWx(model_.cancelText), cancelRect.GetPosition(), cancelRect.GetSize());
    cancel->SetFont(PixelFont(base, model_.cancelFont));

    // The theme's window colour stands for the skin's colour 3039.
    if (UpdateTextIsBlue(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW).Red())) {
      heading->SetForegroundColour(wxColour(0, 122, 217));
      message->SetForegroundColour(wxColour(0, 122, 217));
    }

    action->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { End(online::kIdOk); });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { End(online::kIdCancel); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { End(online::kIdCancel); });
    SetEscapeId(kIdUpdateCancel);
    SetAffirmativeId(kIdUpdateAction);
    CentreOnParent();
  }

  int Run() {
    ShowModal();
    return result_;
  }

 private:
  void End(int result) {
    FinishUpdateDialog(check_->IsShown() && check_->IsChecked(), app::theSettings);
    result_ = result;
    EndModal(result == online::kIdOk ? wxID_OK : wxID_CANCEL);
  }

  UpdateDialogModel model_;
  wxCheckBox* check_ = nullptr;
  int result_ = online::kIdCancel;
};

// ---------------------------------------------------------------------------
// The promotion dialog.

// The picture control: draws the picture at its own size on white, shows
// the hand cursor and reports clicks (a static bitmap gets no mouse events
// on every platform).
class PromoPicture : public wxWindow {
 public:
  PromoPicture(wxWindow* parent, const wxBitmap& bitmap, const wxSize& size, std::function<void()> onClick)
      : wxWindow(parent, kIdPromoPicture, wxPoint(0, 0), size, wxBORDER_NONE), bitmap_(bitmap), onClick_(std::move(onClick)) {
    SetBackgroundColour(*wxWHITE);
    SetCursor(wxCursor(wxCURSOR_HAND));
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0, true);
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { onClick_(); });
  }

  void SetBitmap(const wxBitmap& bitmap) {
    bitmap_ = bitmap;
    Refresh();
  }

 private:
  wxBitmap bitmap_;
  std::function<void()> onClick_;
};

class CDlgPromo : public wxDialog {
 public:
  CDlgPromo(wxWindow* parent, const online::CPromo& promo, const TextLookup& texts) : texts_(texts), promo_(promo) {
    Create(parent, wxID_ANY, ToWx(promo_.buttonText), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    SetFont(wxFontInfo(9).FaceName("Segoe UI"));
    SetBackgroundColour(*wxWHITE);
    SetClientSize(ConvertDialogToPixels(wxSize(569, 413)));

    download_ = new wxButton(this, kIdPromoDownload, ToWx(promo_.buttonText), DluRect(this, {6, 363, 100, 27}).GetPosition(),
                             DluRect(this, {6, 363, 100, 27}).GetSize());
    download_->SetFont(GetFont().Bold());
    download_->SetDefault();
    later_ = new wxButton(this, kIdPromoRemindLater, ToWx(texts.Get(L"REMINDLETTER")),
                          DluRect(this, {150, 363, 100, 27}).GetPosition(), DluRect(this, {150, 363, 100, 27}).GetSize());
    noThanks_ = new wxButton(this, kIdPromoNoThanks, ToWx(texts.Get(L"NOTHANKS")),
                             DluRect(this, {276, 363, 100, 27}).GetPosition(), DluRect(this, {276, 363, 100, 27}).GetSize());
    close_ = new wxButton(this, kIdPromoClose, ToWx(texts.Get(L"TERM_CLOSE")), DluRect(this, {484, 363, 100, 27}).GetPosition(),
                          DluRect(this, {484, 363, 100, 27}).GetSize());
    close_->Hide();
    const wxRect optionRect = DluRect(this, {6, 350, 300, 20});
    option_ = new wxCheckBox(this, ToWxId(kIdPromoOption), "Install GPU support (2 Gb).", optionRect.GetPosition(),
                             optionRect.GetSize());
    const wxRect htmlRect = DluRect(this, {0, 318, 500, 100});
    html_ = new ContainedHtmlWindow(this, kIdPromoHtml, htmlRect.GetPosition(), htmlRect.GetSize());
    html_->SetBackgroundColour(*wxWHITE);
    SetAccessibleName(html_, "Promotion text");
    online::CPromo defaults;
    fallbackText_ = defaults.htmlText;
    html_->SetPage(ToWx(PromoHtml(promo_.htmlText, false, false, fallbackText_)));

    // The picture's file is checked here (cheap) and decoded on a thread of
    // its own, so that a picture the server chose never holds up the window;
    // its place is laid out from the size its header declares meanwhile.
    Size laidOut{kPromoMinWidth, kPromoFallbackHeight};
    PromoPictureSource source;
    const bool checked = CheckPromoPicture(promo_.imagePath, source);
    if (checked) laidOut = source.laidOut;
    picture_ = new PromoPicture(this, checked ? wxBitmap() : ResourceBitmap(kPromoFallbackBitmap),
                                wxSize(laidOut.width, laidOut.height), [this] { OnClickImage(); });
    SetAccessibleName(picture_, "Promotion picture");

    layoutInput_.picture = laidOut;
    layoutInput_.imagePathEmpty = promo_.imagePath.empty();
    layoutInput_.pictureLoaded = checked;
    layoutInput_.showOptionBox = showOptionBox_;
    layoutInput_.html = FromWx(html_->GetRect());
    layoutInput_.download = FromWx(download_->GetRect());
    layoutInput_.close = FromWx(close_->GetRect());
    layoutInput_.option = FromWx(option_->GetRect());
    ApplyLayout(texts);
    if (checked) {
      EnsureImageHandlers();
      decoder_ = std::thread([this, source = std::move(source)] {
        platform::OnThreadStart();
        auto image = std::make_shared<wxImage>(DecodePromoPicture(source));
        CallAfter([this, image] { OnPictureDecoded(*image); });
      });
    }

    download_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickDownload(); });
    later_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kPromoResultLater); });
    noThanks_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      promo_.Block();
      EndModal(kPromoResultLater);
    });
    close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kPromoResultLater); });
    option_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
      html_->SetPage(ToWx(PromoHtml(promo_.htmlText, true, option_->IsChecked(), fallbackText_)));
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(kPromoResultLater); });
    // Escape is the hidden close button's key.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_ESCAPE) {
        EndModal(kPromoResultLater);
      } else {
        event.Skip();
      }
    });
    CentreOnParent();
  }

  ~CDlgPromo() override {
    if (decoder_.joinable()) decoder_.join();
  }

 private:
  void ApplyLayout(const TextLookup& texts) {
    const PromoLayout layout = LayOutPromoDialog(layoutInput_);
    picture_->SetSize(ToWx(layout.picture));
    html_->SetSize(ToWx(layout.html));
    if (layout.optionShown) {
      option_->SetLabel(ToWx(texts.Get(L"USEGPU")));
      option_->SetSize(ToWx(layout.option));
      option_->SetValue(true);
    }
    option_->Show(layout.optionShown);
    download_->SetSize(ToWx(layout.download));
    later_->SetSize(ToWx(layout.remindLater));
    later_->Show(layout.remindLaterShown);
    noThanks_->SetSize(ToWx(layout.noThanks));
    close_->SetSize(ToWx(layout.close));
    // The client area takes the laid-out size, so that the picture is not
    // cut by the window's frame.
    SetClientSize(layout.client.width, layout.client.height);
  }

  // On the window's thread, once the decoder is done: the picture, or the
  // fallback picture and the fallback's layout when it could not be decoded.
  void OnPictureDecoded(const wxImage& image) {
    if (image.IsOk()) {
      picture_->SetBitmap(wxBitmap(image));
      return;
    }
    picture_->SetBitmap(ResourceBitmap(kPromoFallbackBitmap));
    layoutInput_.picture = Size{kPromoMinWidth, kPromoFallbackHeight};
    layoutInput_.pictureLoaded = false;
    ApplyLayout(texts_);
  }

  void OnClickDownload() {
    if (!promo_.linkUrl.empty()) promo_.OpenLink();
    EndModal(kPromoResultDownload);
  }
  void OnClickImage() {
    if (!promo_.linkUrl.empty()) OnClickDownload();
  }

  const TextLookup& texts_;
  online::CPromo promo_;
  PromoLayoutInput layoutInput_;  // the template's places, for laying out again
  std::thread decoder_;
  std::wstring fallbackText_;  // the default text, for a page with nothing to read
  bool showOptionBox_ = false;  // nothing sets it; the option box stays hidden
  wxButton* download_ = nullptr;
  wxButton* later_ = nullptr;
  wxButton* noThanks_ = nullptr;
  wxButton* close_ = nullptr;
  wxCheckBox* option_ = nullptr;
  ContainedHtmlWindow* html_ = nullptr;
  PromoPicture* picture_ = nullptr;
};

// ---------------------------------------------------------------------------
// The partner deals dialog.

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
    order->SetBitmap(ResourceBitmap(kPdealOrderIcon, 24));
    promos->SetBitmap(ResourceBitmap(kPdealPromoIcon, 24));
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
    const wxBitmap boxes = ResourceBitmap(kPdealBoxesBitmap);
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

// ---------------------------------------------------------------------------
// The bug report dialog.

class CReportBugDlg : public wxDialog {
 public:
  CReportBugDlg(wxWindow* parent, const online::ReportDialogRequest& request) {
    const ReportDialogModel model = BuildReportDialogModel(request.crash, request.hasDumps);
    Create(parent, wxID_ANY, ToWx(model.title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    SetFont(wxFontInfo(8).FaceName("MS Shell Dlg"));
    SetClientSize(ConvertDialogToPixels(wxSize(kReportDialogSize.width, kReportDialogSize.height)));
    for (const ReportDialogItem& item : model.items) {
      const wxRect r = DluRect(this, item.rect);
      switch (item.kind) {
        case ReportItemKind::kLabel: {
          auto* label = new wxStaticText(this, wxID_ANY, ToWx(item.text), r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
          label->Wrap(r.width);
          break;
        }
        case ReportItemKind::kMultilineEdit:
          note_ = new wxTextCtrl(this, item.id, wxString(), r.GetPosition(), r.GetSize(), wxTE_MULTILINE);
          SetAccessibleName(note_, ToWx(model.items[1].text));
          break;
        case ReportItemKind::kEdit:
          email_ = new wxTextCtrl(this, item.id, wxString(), r.GetPosition(), wxSize(r.width, -1));
          SetAccessibleName(email_, ToWx(model.items[3].text));
          break;
        case ReportItemKind::kCheckBox:
          diagnostics_ = new wxCheckBox(this, item.id, ToWx(item.text), r.GetPosition(), r.GetSize());
          break;
        case ReportItemKind::kDefaultButton:
        case ReportItemKind::kButton: {
          auto* button = new wxButton(this, item.id, ToWx(item.text), r.GetPosition(), r.GetSize());
          if (item.kind == ReportItemKind::kDefaultButton) {
            button->SetDefault();
            button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
          } else {
            button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
          }
          break;
        }
      }
    }
    const wxRect contentsRect = DluRect(this, kReportContentsRect);
    contents_ = new wxTextCtrl(this, kIdReportContents, wxString(), contentsRect.GetPosition(), contentsRect.GetSize(),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_NONE);
    contents_->SetBackgroundColour(GetBackgroundColour());
    SetAccessibleName(contents_, "What will be sent");
    diagnostics_->Bind(wxEVT_CHECKBOX, [this, request](wxCommandEvent&) { ShowContents(request); });
    SetEscapeId(kIdReportCancel);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_CANCEL); });
    // OnInitDialog: the box starts checked and the note has the focus.
    diagnostics_->SetValue(true);
    ShowContents(request);
    note_->SetFocus();
    CentreOnParent();
  }

  const online::ReportDialogAnswer& Answer() const { return answer_; }

 private:
  void OnOK() {
    answer_.note = FromWx(note_->GetValue());
    answer_.email = FromWx(email_->GetValue());
    answer_.includeDiagnostics = diagnostics_->IsChecked();
    EndModal(wxID_OK);
  }

  void ShowContents(const online::ReportDialogRequest& request) {
    contents_->ChangeValue(
        ToWx(diagnostics_->IsChecked() ? request.contentsWithDiagnostics : request.contentsWithout));
  }

  wxTextCtrl* note_ = nullptr;
  wxTextCtrl* email_ = nullptr;
  wxCheckBox* diagnostics_ = nullptr;
  wxTextCtrl* contents_ = nullptr;
  online::ReportDialogAnswer answer_;
};

}  // namespace

int ShowUpdateDialog(wxWindow* parent, const std::wstring& version, const TextLookup& texts) {
  CDlgUpdate dialog(parent, version, texts);
  return dialog.Run();
}

int ShowPromoDialog(wxWindow* parent, const online::CPromo& promo, const TextLookup& texts) {
  CDlgPromo dialog(parent, promo, texts);
  return dialog.ShowModal();
}

void ShowPartnerDealsDialog(wxWindow* parent, const TextLookup& texts) {
  CDlgPDEAL dialog(parent, texts);
  dialog.ShowModal();
}

int ShowReportBugDialog(wxWindow* parent, const online::ReportDialogRequest& request,
                        online::ReportDialogAnswer& answer) {
  CReportBugDlg dialog(parent, request);
  if (dialog.ShowModal() != wxID_OK) return online::kIdCancel;
  answer = dialog.Answer();
  return online::kIdOk;
}

}  // namespace window
