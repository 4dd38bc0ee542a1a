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
  // Asks `text` with two buttons captioned `first` and `second` and waits
  // for the answer: true for the first, false for the second or a close.
  virtual bool Ask(const std::wstring& text, const std::wstring& title, const std::wstring& first,
                   const std::wstring& second) = 0;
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
  // Questions are kept the same way (as information) and get `answer`.
  bool Ask(const std::wstring& text, const std::wstring& title, const std::wstring&, const std::wstring&) override {
    shown.push_back({text, title, MessageIcon::kInformation});
    return answer;
  }
  std::vector<Shown> shown;
  bool answer = false;
};

}  // namespace window
