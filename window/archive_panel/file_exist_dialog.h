// The file-exists prompt as a modal wx dialog, shown by every writer of the
// program that finds its output already there (the duplicate-removal run,
// the picture batch). The caller keeps the run's "all" answer
// (app::FileExistProtocol); the dialog only returns the user's choice.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "window/archive_panel/file_exist_dialog_model.h"
#include "window/common/text_lookup.h"

namespace window {

class CFileExistDlg : public wxDialog {
 public:
  // Texts from the process's locale manager, or from `texts`.
  explicit CFileExistDlg(wxWindow* parent);
  CFileExistDlg(wxWindow* parent, const TextLookup& texts);

  // Set `filePath` first. wxID_OK for every answer but Skip, wxID_CANCEL for
  // Skip, Esc or the window closed; the answer is in `choice`.
  int DoModal();

  int choice = static_cast<int>(app::FileExistAnswer::Skip);
  std::wstring filePath;

 private:
  void Build();
  void Finish();

  TextLookup texts_;
  FileExistChoice logic_;
  wxWindow* pathLabel_ = nullptr;
};

// The protocol's prompt for `parent`: the dialog, run on the calling
// (user-interface) thread.
app::FileExistProtocol::Prompt FileExistDialogPrompt(wxWindow* parent);

}  // namespace window
