/*
 * Shows the bug report form modally. BuildReportDialogModel supplies the items, and each one is
 * placed by DluRect from dialog units and made into the wx control of its kind. Below them, a
 * read-only box shows the request's text for the diagnostics box's current state. Send copies the
 * note, the address and the box's state into the answer and ends with wxID_OK. Cancel, Escape and
 * closing end with wxID_CANCEL, and ShowReportBugDialog maps these to online::kIdOk and kIdCancel.
 */
#include "window/online/report_bug_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "window/common/accessibility_wx.h"
#include "window/common/command_ids.h"
#include "window/common/support_wx.h"
#include "window/online/dialog_units_wx.h"
#include "window/online/report_bug_dialog_model.h"

namespace window {

namespace {

class CReportBugDlg : public wxDialog {
 public:
  CReportBugDlg(wxWindow* parent, const online::ReportDialogRequest& request) {
    // The model is built once, from the request's crash and dump flags; its texts give the title,
    // the labels and the button captions.
    const ReportDialogModel model = BuildReportDialogModel(request.crash, request.hasDumps);
    Create(parent, wxID_ANY, ToWx(model.title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    SetFont(wxFontInfo(8).FaceName("MS Shell Dlg"));
    SetClientSize(ConvertDialogToPixels(wxSize(kReportDialogSize.width, kReportDialogSize.height)));
    for (const ReportDialogItem& item : model.items) {
      const wxRect r = DluRect(this, item.rect);
      switch (item.kind) {
        case ReportItemKind::kLabel: {
          auto* label = new wxStaticText(this, wxID_ANY, ToWx(item.text), r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
          label->Wrap(r.width);
          break;
        }
        case ReportItemKind::kMultilineEdit:
          note_ = new wxTextCtrl(this, item.id, wxString(), r.GetPosition(), r.GetSize(), wxTE_MULTILINE);
          // The model's order is relied on: items[1] is the "What happened:" label and items[3]
          // the "Your e-mail:" label. Reordering BuildReportDialogModel's items would misname the
          // note and the address for screen readers.
          SetAccessibleName(note_, ToWx(model.items[1].text));
          break;
        case ReportItemKind::kEdit:
          // A height of -1 lets wx choose a single-line height; only the model's width and
          // position are used.
          email_ = new wxTextCtrl(this, item.id, wxString(), r.GetPosition(), wxSize(r.width, -1));
          SetAccessibleName(email_, ToWx(model.items[3].text));
          break;
        case ReportItemKind::kCheckBox:
          diagnostics_ = new wxCheckBox(this, item.id, ToWx(item.text), r.GetPosition(), r.GetSize());
          break;
        case ReportItemKind::kDefaultButton:
        case ReportItemKind::kButton: {
          auto* button = new wxButton(this, item.id, ToWx(item.text), r.GetPosition(), r.GetSize());
          if (item.kind == ReportItemKind::kDefaultButton) {
            button->SetDefault();
            button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
          } else {
            button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
          }
          break;
        }
      }
    }
    const wxRect contentsRect = DluRect(this, kReportContentsRect);
    contents_ = new wxTextCtrl(this, kIdReportContents, wxString(), contentsRect.GetPosition(), contentsRect.GetSize(),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_NONE);
    contents_->SetBackgroundColour(GetBackgroundColour());
    SetAccessibleName(contents_, "What will be sent");
    // The request is captured by value, so the handler keeps its own copy after the constructor's
    // reference is gone. This line needs the loop to have made diagnostics_ from the model's check
    // box.
    diagnostics_->Bind(wxEVT_CHECKBOX, [this, request](wxCommandEvent&) { ShowContents(request); });
    SetEscapeId(kIdReportCancel);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_CANCEL); });
    // OnInitDialog: the box starts checked and the note has the focus.
    diagnostics_->SetValue(true);
    // Called directly because wxCheckBox::SetValue sends no wxEVT_CHECKBOX, so the handler bound
    // above does not fill the contents box here.
    ShowContents(request);
    note_->SetFocus();
    CentreOnParent();
  }

  const online::ReportDialogAnswer& Answer() const { return answer_; }

 private:
  void OnOK() {
    answer_.note = FromWx(note_->GetValue());
    answer_.email = FromWx(email_->GetValue());
    answer_.includeDiagnostics = diagnostics_->IsChecked();
    EndModal(wxID_OK);
  }

  void ShowContents(const online::ReportDialogRequest& request) {
    // ChangeValue, unlike SetValue, sends no text-change event.
    contents_->ChangeValue(
        ToWx(diagnostics_->IsChecked() ? request.contentsWithDiagnostics : request.contentsWithout));
  }

  wxTextCtrl* note_ = nullptr;
  wxTextCtrl* email_ = nullptr;
  wxCheckBox* diagnostics_ = nullptr;
  wxTextCtrl* contents_ = nullptr;
  online::ReportDialogAnswer answer_;
};

}  // namespace

int ShowReportBugDialog(wxWindow* parent, const online::ReportDialogRequest& request,
                        online::ReportDialogAnswer& answer) {
  CReportBugDlg dialog(parent, request);
  // On any ending but Send, the caller's `answer` is left as it was.
  if (dialog.ShowModal() != wxID_OK) return online::kIdCancel;
  answer = dialog.Answer();
  return online::kIdOk;
}

}  // namespace window
