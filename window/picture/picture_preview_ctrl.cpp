/*
 * Implements the preview control: a decoder loads a file either directly (LoadFile) or through a
 * PictureLoader whose results come back as queued PictureResultEvents, and SetImage takes the
 * decoded pixels, records the scale factors and shrinks them to the drawing area. Each paint
 * copies the shrunk picture, applies the edits scaled by those factors and fits the result inside
 * a one-pixel border. StopLoader must run before the control goes away, since the loader's
 * callback queues events to it.
 */
#include "window/picture/picture_preview_ctrl.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>

#include "app/settings.h"
#include "picture/engine/edit_pipeline.h"
#include "picture/engine/loader.h"

namespace window {

wxDEFINE_EVENT(EVT_PICTURE_LOADED, wxCommandEvent);

// Copies the red, green and blue bytes of each RGBA pixel into the wxImage's packed RGB buffer (4
// bytes in, 3 out); the loop assumes ToRgba yields width × height × 4 bytes.
wxImage ToWxImage(const picture::CxImage& picture) {
  const int width = static_cast<int>(picture.GetWidth()), height = static_cast<int>(picture.GetHeight());
  const std::vector<uint8_t> rgba = picture.ToRgba();
  wxImage image(width, height, false);
  unsigned char* rgb = image.GetData();
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
    rgb[i * 3] = rgba[i * 4];
    rgb[i * 3 + 1] = rgba[i * 4 + 1];
    rgb[i * 3 + 2] = rgba[i * 4 + 2];
  }
  return image;
}

namespace {
// Internal event type: only this control binds it, to receive loader results on the GUI thread.
wxDEFINE_EVENT(EVT_PICTURE_RESULT, wxCommandEvent);
}  // namespace

PictureResultEvent::PictureResultEvent(std::unique_ptr<PictureLoadResult> result)
    : wxCommandEvent(EVT_PICTURE_RESULT), result_(std::move(result)) {}

CDIBStatic::CDIBStatic(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      decoder_([](const std::wstring& path, picture::CxImage& out) { return picture::LoadAnyImage(path, out); }) {
  // Paint-only background style is what wxAutoBufferedPaintDC needs and keeps wx from erasing
  // before each paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CDIBStatic::OnPaint, this);
  Bind(EVT_PICTURE_RESULT, [this](wxCommandEvent& event) {
    OnResult(static_cast<PictureResultEvent&>(event).Take());
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    // A click on a shown picture is the control's command (the Preview).
    if (width_ > 0 && height_ > 0) {
      // Re-sent as a button event with the control's own id, so a handler bound for this id, here
      // or in the parent, receives the click.
      wxCommandEvent click(wxEVT_BUTTON, GetId());
      click.SetEventObject(this);
      ProcessWindowEvent(click);
    }
    // Skip lets the mouse-up reach any other handlers as well.
    event.Skip();
  });
}

// Stops the loader while the members it calls back into still exist.
CDIBStatic::~CDIBStatic() { StopLoader(); }

void CDIBStatic::SetDecoder(PictureLoader::Decoder decoder) {
  // The loader was built from the old decoder_, so it is stopped and dropped; the next
  // LoadImageAsync builds a new one with the new decoder.
  StopLoader();
  loader_.reset();
  decoder_ = std::move(decoder);
}

void CDIBStatic::SetPictureCursor(const wxCursor& cursor) { SetCursor(cursor); }

Size CDIBStatic::DrawingArea() const {
  const wxSize client = GetClientSize();
  return Size{std::max(0, client.x - 2), std::max(0, client.y - 2)};
}

bool CDIBStatic::LoadFile(const std::wstring& path) {
  picture::CxImage picture;
  bool ok = false;
  try {
    // A throwing decoder counts as a failed load, like a false return or an invalid picture.
    ok = decoder_(path, picture) && picture.IsValid();
  } catch (...) {
    ok = false;
  }
  if (ok) {
    SetImage(picture);
  } else {
    // The old picture stays; only a redraw happens.
    Refresh();
  }
  return ok;
}

void CDIBStatic::LoadImageAsync(const std::wstring& path) {
  // The loader is created on the first request and reused by later ones.
  if (!loader_) {
    loader_ = std::make_unique<PictureLoader>(decoder_, [this](std::unique_ptr<PictureLoadResult> result) {
      // Runs on the loader thread under the loader's lock; StopLoader cuts it
      // off before the control goes away.
      wxQueueEvent(this, new PictureResultEvent(std::move(result)));
    });
  }
  loader_->Request(path);
}

void CDIBStatic::StopLoader() {
  if (!loader_) return;
  // Passes 5000 to Stop before sweeping the queue, so no new result is queued after the sweep.
  loader_->Stop(5000);
  // Results already queued are freed with their events.
  DeletePendingEvents();
}

void CDIBStatic::OnResult(std::unique_ptr<PictureLoadResult> result) {
  // A null result comes from a cloned event, which owns nothing; after SetDecoder there may be no
  // loader.
  if (!result || !loader_) return;
  // Results of superseded requests are dropped without telling the parent.
  if (!loader_->IsCurrent(*result)) return;
  if (result->picture && result->success) SetImage(*result->picture);
  if (wxWindow* parent = GetParent()) {
    auto* notice = new wxCommandEvent(EVT_PICTURE_LOADED, GetId());
    notice->SetEventObject(this);
    notice->SetInt(result->success ? 1 : 0);
    // Packs both DPIs into one value, e.g. 96 and 72 give 96 | 72 << 16 = 4718688.
    notice->SetExtraLong(static_cast<long>(result->xDpi | static_cast<uint32_t>(result->yDpi) << 16));
    wxQueueEvent(parent, notice);
  }
}

void CDIBStatic::SetImage(picture::CxImage& source) {
  shown_.Transfer(source);
  width_ = static_cast<int>(shown_.GetWidth());
  height_ = static_cast<int>(shown_.GetHeight());
  const Size area = DrawingArea();
  // Factors use the full picture size before thumbnailing, so OnPaint can scale the edits to the
  // smaller copy.
  factors_ = ComputePreviewFactors(area, Size{width_, height_});
  const app::SettingsOptions& s = app::theSettings;
  // COLORREF keeps red in the low byte, then green, then blue; white when no canvas colour is set.
  const COLORREF c = s.canvasUse ? s.canvasColor : 0xFFFFFF;
  if (area.width > 0 && area.height > 0 && shown_.IsValid())
    shown_.Thumbnail(area.width, area.height,
                     picture::MakeRgb(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                      static_cast<uint8_t>(c >> 16)));
  Refresh();
}

void CDIBStatic::RefreshPreview() { Refresh(); }

void CDIBStatic::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(GetParent() ? GetParent()->GetBackgroundColour() : *wxWHITE);
  dc.Clear();
  const Size area = DrawingArea();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(1, 1, area.width, area.height);
  if (width_ <= 0 || height_ <= 0 || !shown_.IsValid()) return;
  // Edits are applied to a copy each time, so they never pile up in shown_.
  picture::CxImage copy(shown_);
  if (applyEdits_) picture::ApplyEdits(copy, factors_.x, factors_.y);
  if (!copy.IsValid()) return;
  const Size size{static_cast<int>(copy.GetWidth()), static_cast<int>(copy.GetHeight())};
  const Rect place = PlacePreviewPicture(area, size);
  if (place.width <= 0 || place.height <= 0) return;
  wxImage image = ToWxImage(copy);
  if (place.width != size.width || place.height != size.height)
    image.Rescale(place.width, place.height, wxIMAGE_QUALITY_HIGH);
  // The +1 offsets keep the picture inside the one-pixel border that DrawingArea leaves.
  dc.DrawBitmap(wxBitmap(image), place.x + 1, place.y + 1);
}

}  // namespace window
