// The main window. For now it holds the list of archives and the hand-over
// server, so that a second start of the program passes its path to it.
#pragma once

#include <wx/frame.h>
#include <wx/listbox.h>

#include "window/pipe_server.h"

class CTamberlynDlg : public wxFrame {
 public:
  // Builds the window without a parent; it is shown by RunModal.
  explicit CTamberlynDlg(wxWindow* parent = nullptr);
  ~CTamberlynDlg() override;

  // Shows the window and runs the program's main loop until it closes.
  void RunModal();

 private:
  void OnClose(wxCloseEvent& event);
  void OnPathReceived(wxThreadEvent& event);
  void AddArchive(const std::wstring& path);

  wxListBox* archiveList_ = nullptr;
  PipeServerThread pipeServer_;
};
