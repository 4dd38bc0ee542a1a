/*
 * Builds a modal dialog showing one picture: the constructor converts it to a bitmap once, sizes
 * the dialog to the picture or to the whole screen, and LayoutCanvas resizes the canvas child on
 * each size change to the picture's aspect. The canvas's paint handler scales the bitmap to the
 * canvas each time.
 */
#include "window/picture/preview_dialog.h"

#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/image.h>

#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"
#include "window/picture/dialog_controls_wx.h"
#include "window/picture/picture_preview_ctrl.h"
#include "window/picture/preview_geometry.h"

namespace window {

CPreviewDlg::CPreviewDlg(wxWindow* parent, const picture::CxImage* shown, const TextLookup& texts)
    : wxDialog(parent, wxID_ANY, KeyText(texts, L"RES_PREVIEW"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      shown_(shown) {
  SetBackgroundColour(wxColour(192, 192, 192));
  const Size picture = shown_ && shown_->IsValid()
                           ? Size{static_cast<int>(shown_->GetWidth()), static_cast<int>(shown_->GetHeight())}
                           : Size{};
  if (picture.width > 0 && picture.height > 0) {
    bitmap_ = wxBitmap(ToWxImage(*shown_));
  }
  // The canvas is a plain child window; LayoutCanvas sets both its position and its size.
  canvas_ = new wxWindow(this, 80, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE);
  canvas_->SetName("Image Preview Canvas");
  SetAccessibleName(canvas_, "Image Preview Canvas");
  canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  canvas_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(canvas_);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    if (!bitmap_.IsOk()) return;
    const wxSize size = canvas_->GetClientSize();
    wxImage image = bitmap_.ConvertToImage();
    // Scales from the stored bitmap on every paint, so resizing never compounds quality loss.
    if (size.x > 0 && size.y > 0) dc.DrawBitmap(wxBitmap(image.Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH)), 0, 0);
  });
  const wxRect screen = wxGetClientDisplayRect();
  const Rect place = PreviewDialogRect(picture, Size{screen.width, screen.height});
  SetClientSize(place.width, place.height);
  // PreviewDialogRect returns the origin only for a picture too large for the screen; the dialog
  // then covers the whole client display area.
  if (place.x == 0 && place.y == 0) {
    SetSize(screen);
  } else {
    Centre();
  }
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    LayoutCanvas();
    // Skip keeps wx's default size handling.
    e.Skip();
  });
  // A left click on the dialog or on the canvas closes it with wxID_OK.
  auto end = [this](wxMouseEvent&) { EndModal(wxID_OK); };
  Bind(wxEVT_LEFT_DOWN, end);
  canvas_->Bind(wxEVT_LEFT_DOWN, end);
  LayoutCanvas();
}

void CPreviewDlg::LayoutCanvas() {
  const wxSize client = GetClientSize();
  const Size picture = bitmap_.IsOk() ? Size{bitmap_.GetWidth(), bitmap_.GetHeight()} : Size{};
  // An empty picture or client gives an empty rect, which shrinks the canvas to nothing.
  canvas_->SetSize(ToWx(FitPreviewCanvas(Size{client.x, client.y}, picture)));
  canvas_->Refresh();
}

}  // namespace window
