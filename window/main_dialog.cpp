/*
 * Builds the main frame around one list of archive paths and starts the hand-over server. The
 * server's callback runs on its own thread, so it only queues a wxThreadEvent carrying the path.
 * OnPathReceived then expands that path on the window's thread and appends each archive not yet
 * listed. The server is stopped on close and again in the destructor.
 */
#include "window/main_dialog.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "app/application.h"
#include "window/received_paths.h"

namespace {
// The failure text of the hand-over server, fixed English like the usage text.
constexpr const wchar_t* kPipeServerFailure = L"Server - can not create a pipe";
}  // namespace

CTamberlynDlg::CTamberlynDlg(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxString(app::CTamberlynApp::GetAppName()), wxDefaultPosition, wxSize(900, 600)) {
  auto* panel = new wxPanel(this);
  archiveList_ = new wxListBox(panel, wxID_ANY);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(archiveList_, 1, wxEXPAND | wxALL, 8);
  panel->SetSizer(sizer);

  Bind(wxEVT_CLOSE_WINDOW, &CTamberlynDlg::OnClose, this);
  Bind(wxEVT_THREAD, &CTamberlynDlg::OnPathReceived, this);

  // This lambda runs off the user-interface thread, so it touches no control; wxQueueEvent takes
  // ownership of the heap event and delivers it to OnPathReceived.
  const bool listening = pipeServer_.Start([this](const std::wstring& path) {
    auto* event = new wxThreadEvent();
    event->SetString(wxString(path));
    wxQueueEvent(this, event);
  });
  if (!listening) {
    wxMessageBox(kPipeServerFailure, wxString(app::CTamberlynApp::GetAppName()), wxOK | wxICON_ERROR);
  }
}

CTamberlynDlg::~CTamberlynDlg() { pipeServer_.Stop(); }

// With exit on frame delete set, the main loop started here returns once this frame is destroyed.
void CTamberlynDlg::RunModal() {
  Show();
  wxTheApp->SetTopWindow(this);
  wxTheApp->SetExitOnFrameDelete(true);
  wxTheApp->OnRun();
}

void CTamberlynDlg::OnClose(wxCloseEvent& /*event*/) {
  // No path may arrive for a window that is going away.
  pipeServer_.Stop();
  Destroy();
}

void CTamberlynDlg::OnPathReceived(wxThreadEvent& event) {
  for (const std::wstring& archive : ArchivesForReceivedPath(event.GetString().ToStdWstring())) {
    AddArchive(archive);
  }
}

void CTamberlynDlg::AddArchive(const std::wstring& path) {
  // The search is case-sensitive (true), so two paths differing only in letter case are both
  // listed.
  if (archiveList_->FindString(wxString(path), true) == wxNOT_FOUND) archiveList_->Append(wxString(path));
}
