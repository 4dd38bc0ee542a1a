#include "window/online/update_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/settings.h>

#include <algorithm>

#include "app/settings.h"
#include "online/bug_report.h"
#include "online/server_text.h"
#include "window/common/accessibility_wx.h"
#include "window/common/command_ids.h"
#include "window/common/support_wx.h"
#include "window/online/dialog_units_wx.h"
#include "window/online/resource_bitmap_wx.h"
#include "window/online/update_dialog_model.h"

namespace window {

namespace {

// A font of the given weight and character height in pixels.
// The face is named as it is (fontconfig picks the nearest installed one):
// wx's SetFaceName would refuse a face it cannot list.
wxFont PixelFont(const wxFont& base, const FontSpec& spec) {
  return wxFont(wxFontInfo(wxSize(0, spec.pixelHeight))
                    .FaceName(spec.face.empty() ? base.GetFaceName() : ToWx(spec.face))
                    .Weight(spec.weight));
}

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
    // Each line the wrapping made is a paragraph of its own to the view:
    // each takes the sentence's direction, whatever text begins it.
    message->SetLabel(ToWx(online::DirectLines(FromWx(message->GetLabel()), model_.direction)));

    // The picture keeps its size where it fits beside the message; a 256
    // pixel icon would cover the text in this template, so it is drawn as
    // large as the room left of the message allows.
    const wxRect pictureAt = DluRect(this, {11, 31, 21, 20});
    const int room = std::max(16, std::min(messageRect.x - pictureAt.x - 8, DluRect(this, {0, 0, 0, 110}).height));
    const int side = std::min(model_.pictureSize, room);
    auto* picture = new wxStaticBitmap(this, kIdUpdatePicture, LoadResourceBitmap(model_.pictureIcon, side),
                                       pictureAt.GetPosition(), wxSize(side, side));
    SetAccessibleName(picture, "Update");

    const wxRect checkRect = DluRect(this, {7, 128, 286, 10});
    check_ = new wxCheckBox(this, ToWxId(kIdUpdateCheck), ToWx(model_.checkText), checkRect.GetPosition(),
                            wxSize(checkRect.width, -1));
    check_->Show(model_.checkVisible);

    const wxRect actionRect = DluRect(this, {35, 145, 147, 26});
    auto* action = new wxButton(this, kIdUpdateAction, ToWx(model_.actionText), actionRect.GetPosition(), actionRect.GetSize());
    action->SetFont(PixelFont(base, model_.actionFont));
    if (model_.actionIcon != 0) action->SetBitmap(LoadResourceBitmap(model_.actionIcon, 24));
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

}  // namespace

int ShowUpdateDialog(wxWindow* parent, const std::wstring& version, const TextLookup& texts) {
  CDlgUpdate dialog(parent, version, texts);
  return dialog.Run();
}

}  // namespace window
