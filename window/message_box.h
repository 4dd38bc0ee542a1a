// Message boxes behind an interface: the window shows them, tests record
// them instead of blocking on a dialog nobody can close.
#pragma once

#include <string>
#include <vector>

namespace window {

enum class MessageIcon { kNone, kInformation, kExclamation, kError };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows `text` titled `title` with an OK button and waits until it is
  // closed.
  virtual void Show(const std::wstring& text, const std::wstring& title, MessageIcon icon) = 0;
};

// Keeps every message instead of showing it.
class RecordingMessageBoxes : public MessageBoxes {
 public:
  struct Shown {
    std::wstring text;
    std::wstring title;
    MessageIcon icon;
  };
  void Show(const std::wstring& text, const std::wstring& title, MessageIcon icon) override {
    shown.push_back({text, title, icon});
  }
  std::vector<Shown> shown;
};

}  // namespace window
