// The picture side's modal dialogs as wx views over their plain classes:
// Options, Rotate (free angle), Canvas Size, the rename options, the
// watermark sheet and the preview of a rendered picture; and the link
// control. Each view shows its model's fields, forwards the user's actions
// and ends only when the model accepts the fields.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <functional>
#include <string>

#include "picture/ximage.h"
#include "platform/win_types.h"
#include "window/frame/text_lookup.h"

namespace window {

// The options dialog; saves the settings on OK. `updateCaption` re-applies
// the window's texts after a change of language.
void RunOptionsDialog(wxWindow* parent, const TextLookup& texts, const std::function<void()>& updateCaption);
// Free rotation and canvas size; true when the dialog ended with OK.
bool RunAngleDialog(wxWindow* parent, const TextLookup& texts);
bool RunCanvasDialog(wxWindow* parent, const TextLookup& texts);
void RunRenameDialog(wxWindow* parent, const TextLookup& texts);

// The watermark sheet over the picture at `picturePath` (empty: none). The
// settings are restored unless it ends with OK; true when it did.
bool RunWatermarkDialog(wxWindow* parent, const TextLookup& texts, const std::wstring& picturePath);

// A bitmap of the size filled with the colour; an invalid bitmap for an
// empty size.
wxBitmap CreateColorSwatch(int width, int height, COLORREF color);

// A window showing one picture fitted to its client area, drawn through an
// off-screen buffer; a left click ends it.
class CPreviewDlg : public wxDialog {
 public:
  // `shown` is owned by the caller and lives while the dialog runs.
  CPreviewDlg(wxWindow* parent, const picture::CxImage* shown, const TextLookup& texts);

 private:
  void LayoutCanvas();
  const picture::CxImage* shown_;
  wxBitmap bitmap_;
  wxWindow* canvas_ = nullptr;
};

// A link: underlined blue text with a hand cursor. A click opens the address
// with xdg-open, only for http, https and mailto addresses, or sends a
// command to a window instead when one is set.
class CUrlStatic : public wxStaticText {
 public:
  CUrlStatic(wxWindow* parent, int id, const wxString& label);
  void SetURL(const std::wstring& address);
  void SetCommand(int command, wxEvtHandler* target);
  const std::wstring& URL() const { return address_; }

 private:
  std::wstring address_;
  int command_ = 0;
  wxEvtHandler* target_ = nullptr;
};

}  // namespace window
