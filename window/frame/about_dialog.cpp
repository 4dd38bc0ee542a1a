/*
 * Shows the About box as a modal wxWidgets dialog. Three static lines sit in a vertical sizer
 * above an OK button: the name and version from NameAndVersionLine, then the two notice texts. The
 * dialog is sized to fit, centred on its parent, and the call returns once the user closes it.
 */
#include "window/frame/about_dialog.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "window/common/ids.h"
#include "window/common/support_wx.h"
#include "window/frame/dialog_texts.h"

namespace window {

void ShowAboutBox(wxWindow* parent, const TextLookup& texts) {
  wxDialog dialog(parent, wxID_ANY, "About " + ToWx(texts.Get(L"APP_NAME")));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&dialog, kIdAboutVersion, ToWx(NameAndVersionLine(texts))), 0, wxALL, 12);
  sizer->Add(new wxStaticText(&dialog, kIdAboutCopyright, ToWx(texts.Get(L"MSG_COPYRIGHT"))), 0,
             wxLEFT | wxRIGHT, 12);
  sizer->Add(new wxStaticText(&dialog, kIdAboutCopyright2, ToWx(texts.Get(L"MSG_COPYRIGHT2"))), 0, wxALL, 12);
  sizer->Add(dialog.CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_RIGHT, 8);
  dialog.SetSizerAndFit(sizer);
  dialog.CentreOnParent();
  dialog.ShowModal();
}

}  // namespace window
