// The toolkit's life in this program: started only when something is to be
// shown (a command-line conversion never starts it), ended once at exit.
#pragma once

#include <string>

class WxSession {
 public:
  WxSession() = default;
  ~WxSession();  // cleans the toolkit up when it was started

  // Starts the toolkit once; false when it cannot (no display). The reason is
  // written to standard error.
  bool Start();

  // A message box with an OK button.
  void ShowMessage(const std::wstring& text, const std::wstring& title);

  // The skin step of start-up: the window uses the toolkit's theme; what
  // remains is the one-time log of the display and font metrics.
  void ApplySkin();

  // Builds the main window and runs it until it closes.
  void RunMainDialog();

 private:
  bool started_ = false;
  bool failed_ = false;
};
