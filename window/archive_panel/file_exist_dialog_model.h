// The file-exists dialog without wx: its controls with their ids and text
// keys, and what each button, Esc or closing the window answers.
#pragma once

#include <array>

#include "app/file_exist_prompt.h"

namespace window {

// Control ids of the file-exists dialog.
enum FileExistControlId : int {
  kIdFileExistOverwrite = 1,  // the dialog's OK button
  kIdFileExistSkip = 2,       // its Cancel button
  kIdFileExistOverwriteAll = 1072,
  kIdFileExistSkipAll = 1073,
  kIdFileExistRename = 1074,
  kIdFileExistRenameAll = 1075,
  kIdFileExistText = 1076,
  kIdFileExistPath = 1078,
  kIdFileExistQuestion = 1079,
};

struct FileExistButton {
  int id;
  const wchar_t* textKey;
  app::FileExistAnswer answer;
};

// The six buttons in the order they are laid out.
const std::array<FileExistButton, 6>& FileExistButtons();

// How the dialog ends.
enum class DialogEnd { kOk, kCancel };

class FileExistChoice {
 public:
  // A button pressed: its answer is the choice. False for an id that is no
  // answer button (the choice is then unchanged).
  bool Press(int controlId);
  // Esc or the window closed: Skip.
  void Close() { choice_ = static_cast<int>(app::FileExistAnswer::Skip); }

  // The answer as the dialog's `choice` number; Skip until one is given.
  int choice() const { return choice_; }
  // OK for every answer but Skip, which ends the dialog as Cancel.
  DialogEnd End() const;

 private:
  int choice_ = static_cast<int>(app::FileExistAnswer::Skip);
};

}  // namespace window
