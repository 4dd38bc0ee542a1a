// The picture preview control: one picture shrunk into the control, with
// the user's edits applied live each time it is drawn. It loads either on the
// calling thread (LoadFile) or on its own loader thread (LoadImageAsync);
// the loader's results arrive as queued events, and the parent learns of the
// end of each newest load through EVT_PICTURE_LOADED.
#pragma once

#include <wx/cursor.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/window.h>

#include <memory>
#include <string>

#include "picture/ximage.h"
#include "window/picture/picture_loader.h"
#include "window/picture/preview_geometry.h"

namespace window {

// To the parent when the newest load ended: GetInt() is 1 when it loaded,
// GetExtraLong() the horizontal DPI in the low 16 bits and the vertical in
// the high 16 bits.
wxDECLARE_EVENT(EVT_PICTURE_LOADED, wxCommandEvent);

// A loader result on its way to the control. wx deletes a queued event that
// is never delivered (the control destroyed, or its queue swept by
// StopLoader), and the result goes with it; a copy owns nothing.
class PictureResultEvent : public wxCommandEvent {
 public:
  explicit PictureResultEvent(std::unique_ptr<PictureLoadResult> result);
  wxEvent* Clone() const override { return new PictureResultEvent(nullptr); }
  std::unique_ptr<PictureLoadResult> Take() { return std::move(result_); }

 private:
  std::unique_ptr<PictureLoadResult> result_;
};

class CDIBStatic : public wxWindow {
 public:
  CDIBStatic(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  ~CDIBStatic() override;

  // Decodes the path on this thread; true when it loaded. On failure the
  // control keeps what it showed.
  bool LoadFile(const std::wstring& path);
  // Queues a load on the loader thread; only the newest request counts.
  void LoadImageAsync(const std::wstring& path);
  // Takes the picture's pixels (leaving it empty), shrinks it onto a canvas
  // of the drawing area and redraws.
  void SetImage(picture::CxImage& source);
  // Redraws with the current edits.
  void RefreshPreview();
  void StopLoader();

  void SetApplyEdits(bool on) {
    applyEdits_ = on;
    Refresh();
  }
  void SetPictureCursor(const wxCursor& cursor);
  // The width and height of the picture on show (0 x 0 when none).
  int PictureWidth() const { return width_; }
  int PictureHeight() const { return height_; }
  PreviewFactors Factors() const { return factors_; }
  // The control's decoder (the engine's LoadAnyImage unless set).
  void SetDecoder(PictureLoader::Decoder decoder);

 private:
  Size DrawingArea() const;
  void OnPaint(wxPaintEvent& event);
  void OnResult(std::unique_ptr<PictureLoadResult> result);

  picture::CxImage shown_;
  int width_ = 0, height_ = 0;
  bool applyEdits_ = true;
  PreviewFactors factors_;
  PictureLoader::Decoder decoder_;
  std::unique_ptr<PictureLoader> loader_;
};

// The picture's pixels, its alpha left out.
wxImage ToWxImage(const picture::CxImage& picture);

}  // namespace window
