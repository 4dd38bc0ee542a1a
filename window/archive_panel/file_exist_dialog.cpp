/*
 * Asks whether an existing file may be overwritten and turns the user's answer into the file-exist
 * protocol's answer. Build lays out the texts and six buttons once; every button press and a
 * window close go to the FileExistChoice `logic_`, and Finish copies its choice into `choice` and
 * ends the modal loop. DoModal resets that logic and shows `filePath`, so `filePath` must be set
 * before it is called.
 */
#include "window/archive_panel/file_exist_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "platform/path_text.h"
#include "platform/text.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"

namespace window {

CFileExistDlg::CFileExistDlg(wxWindow* parent) : CFileExistDlg(parent, TextLookup()) {}

CFileExistDlg::CFileExistDlg(wxWindow* parent, const TextLookup& texts)
    : wxDialog(parent, wxID_ANY, ToWx(texts.Get(L"FILE_EXISTS"))), texts_(texts) {
  Build();
}

void CFileExistDlg::Build() {
  SetAccessibleName(this, ToWx(texts_.English(L"FILE_EXISTS")));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto label = [&](int id, const wchar_t* key) {
    auto* text = new wxStaticText(this, id, ToWx(texts_.Get(key)));
    SetAccessibleName(text, ToWx(texts_.English(key)));
    return text;
  };
  sizer->Add(label(kIdFileExistText, L"IDC_STATIC_EXISTS"), 0, wxLEFT | wxRIGHT | wxTOP, 12);
  // A long path is cut in its middle, keeping the folder's start and the
  // file's name; the tooltip holds it whole.
  pathLabel_ = new wxStaticText(this, kIdFileExistPath, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
  sizer->Add(pathLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  sizer->Add(label(kIdFileExistQuestion, L"IDC_STATIC_WOULDOVER"), 0, wxALL, 12);

  // Each answer beside its "all" form.
  auto* grid = new wxFlexGridSizer(2, 3, 6, 6);
  const auto& buttons = FileExistButtons();
  for (size_t row = 0; row < 2; ++row) {
    for (size_t column = 0; column < 3; ++column) {
      // The grid fills row by row, so row 0 takes entries 0, 2, 4 and row 1 takes 1, 3, 5: each
      // pair of entries becomes one column.
      const FileExistButton& b = buttons[column * 2 + row];
      auto* button = new wxButton(this, b.id, ToWx(texts_.Get(b.textKey)));
      SetAccessibleName(button, ToWx(texts_.English(b.textKey)));
      button->Bind(wxEVT_BUTTON, [this, id = b.id](wxCommandEvent&) {
        logic_.Press(id);
        Finish();
      });
      grid->Add(button, 1, wxEXPAND);
    }
  }
  for (int column = 0; column < 3; ++column) grid->AddGrowableCol(column, 1);
  sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizer(sizer);

  // Esc presses Skip; closing the window answers Skip as well.
  SetEscapeId(kIdFileExistSkip);
  SetAffirmativeId(wxID_NONE);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    logic_.Close();
    Finish();
  });
}

void CFileExistDlg::Finish() {
  choice = logic_.choice();
  // `choice` is copied even when the dialog is not modal; only a modal dialog is ended.
  if (IsModal()) EndModal(logic_.End() == DialogEnd::kOk ? wxID_OK : wxID_CANCEL);
}

int CFileExistDlg::DoModal() {
  // A fresh choice each time, so an answer from an earlier showing never carries over.
  logic_ = FileExistChoice();
  choice = logic_.choice();
  const wxString path = ToWx(filePath);
  pathLabel_->SetLabel(path);
  pathLabel_->SetToolTip(path);
  SetAccessibleName(pathLabel_, path);
  const int textWidth = pathLabel_->GetTextExtent(path).GetWidth();
  // The width is clamped to 360–640 pixels: text 100 wide gives 360, 500 gives 504, 800 gives 640
  // with the middle cut.
  pathLabel_->SetMinSize(wxSize(std::clamp(textWidth + 4, 360, 640), -1));
  GetSizer()->SetSizeHints(this);
  CentreOnParent();
  ShowModal();
  // The result comes from the logic, not from ShowModal's return, so closing the window and Esc
  // end the same way.
  return logic_.End() == DialogEnd::kOk ? wxID_OK : wxID_CANCEL;
}

app::FileExistProtocol::Prompt FileExistDialogPrompt(wxWindow* parent) {
  return [parent](const std::filesystem::path& existing) {
    CFileExistDlg dialog(parent);
    dialog.filePath = platform::FromFsPath(existing);
    dialog.DoModal();
    return app::FileExistAnswerFromChoice(dialog.choice);
  };
}

}  // namespace window
