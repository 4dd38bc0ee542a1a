/*
 * Maps the file-exists dialog's six button ids to their answers, and the chosen answer to how the
 * dialog ends, without any wx code.
 */
#include "window/archive_panel/file_exist_dialog_model.h"

namespace window {

const std::array<FileExistButton, 6>& FileExistButtons() {
  using app::FileExistAnswer;
  // Built once on first call; the text keys are locale-manager keys and are used exactly as
  // written.
  static const std::array<FileExistButton, 6> buttons = {{
      {kIdFileExistOverwrite, L"OVER", FileExistAnswer::Overwrite},
      {kIdFileExistOverwriteAll, L"IDC_OVERALL", FileExistAnswer::OverwriteAll},
      {kIdFileExistRename, L"IDC_REMAME", FileExistAnswer::Rename},
      {kIdFileExistRenameAll, L"IDC_REMAMEALL", FileExistAnswer::RenameAll},
      {kIdFileExistSkip, L"SKIP", FileExistAnswer::Skip},
      {kIdFileExistSkipAll, L"IDC_SKIPALL", FileExistAnswer::SkipAll},
  }};
  return buttons;
}

// A linear search over the six buttons; an unknown id leaves choice_ untouched.
bool FileExistChoice::Press(int controlId) {
  for (const FileExistButton& button : FileExistButtons()) {
    if (button.id != controlId) continue;
    choice_ = static_cast<int>(button.answer);
    return true;
  }
  return false;
}

DialogEnd FileExistChoice::End() const {
  // Only a plain Skip cancels: SkipAll, like every other answer, ends the dialog as OK.
  return choice_ == static_cast<int>(app::FileExistAnswer::Skip) ? DialogEnd::kCancel : DialogEnd::kOk;
}

}  // namespace window
