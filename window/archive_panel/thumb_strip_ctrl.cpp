/*
 * Puts the strip model on screen with wx: CThumbNailControl owns child CThumbnailButton windows
 * kept in the same order as the model's button paths, places them from the model's Arrange, sets
 * its scroll bars from the model and turns scroll and wheel events into new offsets. After each
 * layout change PublishVisible copies the unloaded buttons in view into visible_ under mutex_. The
 * loader thread reads that list, decodes each serial once and hands the picture back with
 * CallAfter, where OnLoaded finds the button by serial. Each button runs its mouse events through
 * its ThumbButtonState and applies the returned move, repaint and click announcement.
 */
#include "window/archive_panel/thumb_strip_ctrl.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <cstdio>

#include "window/archive_panel/thumbs_list.h"
#include "window/common/support_wx.h"

namespace window {

wxDEFINE_EVENT(EVT_THUMBNAIL_LCLICKED, wxCommandEvent);
wxDEFINE_EVENT(EVT_THUMBNAIL_RCLICKED, wxCommandEvent);

namespace {

const wxColour kStripBackground(0xFA, 0xFA, 0xFA);
const wxColour kButtonBackground(0xE6, 0xE6, 0xE6);
const wxColour kSelectedBackground(0xB4, 0xBE, 0xD2);
const wxColour kHoverBorder(0x0A, 0x23, 0x69);
const wxColour kBorder(0x21, 0x21, 0x21);
constexpr int kLoaderPauseMs = 800;
// A button is in view when its top or bottom lies between 20 and the visible height stored by
// VerticalBar.
constexpr int kInViewTop = 20;

wxBitmap ToBitmap(const RgbPicture& picture) {
  if (!picture.Valid()) return wxBitmap();
  wxImage image(picture.width, picture.height, false);
  // The rgb bytes go straight into the image's 3-bytes-per-pixel buffer, so they must be laid out
  // that way and fill width x height pixels.
  std::copy(picture.rgb.begin(), picture.rgb.end(), image.GetData());
  return wxBitmap(image);
}

}  // namespace

CThumbnailButton::CThumbnailButton(CThumbNailControl* parent, const std::wstring& path, int boxWidth, int boxHeight,
                                   int serial, const wxSize& cell)
    : wxWindow(parent, wxID_ANY, wxPoint(0, 0), cell, wxFULL_REPAINT_ON_RESIZE),
      path_(path),
      title_(FileNameOfPath(path)),
      serial_(serial),
      boxWidth_(boxWidth),
      boxHeight_(boxHeight) {
  // Created hidden at 0,0; Arrange moves it into place and shows it.
  Hide();
  // With the paint style and the empty erase handler the buffered paint draws every pixel itself,
  // so the background is never erased separately.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_HAND));
  Bind(wxEVT_PAINT, &CThumbnailButton::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &CThumbnailButton::OnErase, this);
  // Double clicks are bound too, so they reach OnMouse, which does nothing with them.
  for (auto type : {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_RIGHT_DOWN, wxEVT_LEAVE_WINDOW,
                    wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DCLICK}) {
    Bind(type, &CThumbnailButton::OnMouse, this);
  }
}

void CThumbnailButton::TakePicture(const RgbPicture& picture) {
  // Only the first valid picture is taken; IsLoaded needs width, height and depth all nonzero.
  if (IsLoaded() || !picture.Valid()) return;
  pictureWidth_ = picture.width;
  pictureHeight_ = picture.height;
  bitsPerPixel_ = picture.bitsPerPixel;
  // The box shrinks to the picture's aspect and replaces the stored box, so later paints center
  // the reduced bitmap: 200 x 100 into 90 x 62 becomes 90 x 45.
  const Size box = FitPictureBox(picture.width, picture.height, boxWidth_, boxHeight_);
  boxWidth_ = box.width;
  boxHeight_ = box.height;
  picture_ = ToBitmap(ResamplePicture(picture, boxWidth_, boxHeight_));
  Refresh();
}

void CThumbnailButton::CancelHover() {
  state_.CancelHover();
  Refresh();
}

void CThumbnailButton::OnErase(wxEraseEvent&) {}

void CThumbnailButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  // The background and the border.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(state_.Selected() ? kSelectedBackground : kButtonBackground));
  dc.DrawRectangle(0, 0, size.x, size.y);
  dc.SetPen(wxPen(state_.Hovering() ? kHoverBorder : kBorder, 2));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, size.x, size.y);
  if (GetParent() == nullptr) return;
  // Centered across, a quarter of the free height down: a 120 x 110 cell with a 90 x 45 box puts
  // the picture at 15, 16, the name at 63 and the size line at 78.
  const int x = (size.x - boxWidth_) / 2;
  const int y = (size.y - boxHeight_) / 4;
  if (IsLoaded() && picture_.IsOk()) dc.DrawBitmap(picture_, x, y);
  painted_ = true;
  dc.SetFont(wxFontInfo(9).FaceName("Arial"));
  dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  dc.SetTextBackground(state_.Selected() ? kSelectedBackground : kButtonBackground);
  dc.SetTextForeground(*wxBLACK);
  // The name is cut to 18 characters before it is centered.
  const wxString title = ToWx(title_.substr(0, 18));
  const int textWidth = dc.GetTextExtent(title).x;
  dc.DrawText(title, (size.x - textWidth) / 2, y + boxHeight_ + 2);
  // Depth is set only by TakePicture, so the size line appears once a picture was taken.
  if (bitsPerPixel_ != 0) {
    dc.SetTextBackground(kButtonBackground);
    dc.DrawText(wxString::Format("%d x %d %d %s", pictureWidth_, pictureHeight_, bitsPerPixel_, "bit"), 10,
                y + boxHeight_ + 17);
  }
}

void CThumbnailButton::Apply(const ThumbButtonState::Effect& effect) {
  if (effect.move != 0) {
    const wxPoint p = GetPosition();
    // Each step of move is 2 pixels along both axes.
    Move(p.x + 2 * effect.move, p.y + 2 * effect.move);
  }
  if (effect.repaint) Refresh();
  // Announced to this program's own top-level window only.
  wxWindow* top = wxGetTopLevelParent(this);
  if (top == nullptr) return;
  if (effect.announceLeft || effect.announceRight) {
    wxCommandEvent event(effect.announceLeft ? EVT_THUMBNAIL_LCLICKED : EVT_THUMBNAIL_RCLICKED);
    event.SetClientData(this);
    event.SetEventObject(this);
    // ProcessEvent handles the event before Apply returns.
    top->GetEventHandler()->ProcessEvent(event);
  }
}

void CThumbnailButton::OnMouse(wxMouseEvent& event) {
  const wxEventType type = event.GetEventType();
  if (type == wxEVT_MOTION) {
    Apply(state_.MouseMove(true));
  } else if (type == wxEVT_LEFT_DOWN) {
    Apply(state_.LeftDown());
  } else if (type == wxEVT_LEFT_UP) {
    Apply(state_.LeftUp());
  } else if (type == wxEVT_RIGHT_DOWN) {
    Apply(state_.RightDown());
  } else if (type == wxEVT_LEAVE_WINDOW) {
    Apply(state_.MouseLeave());
  }
  // Double clicks are consumed as well.
}

CThumbNailControl::CThumbNailControl(wxWindow* parent, int id, std::shared_ptr<PictureDecoder> decoder)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE),
      decoder_(std::move(decoder)) {
  SetBackgroundColour(kStripBackground);
  // Top and bottom map to kEnd in OnScroll, so they leave the position unchanged.
  Bind(wxEVT_SCROLLWIN_TOP, &CThumbNailControl::OnScroll, this);
  for (auto type : {wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP,
                    wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE}) {
    Bind(type, &CThumbNailControl::OnScroll, this);
  }
  Bind(wxEVT_MOUSEWHEEL, &CThumbNailControl::OnWheel, this);
}

CThumbNailControl::~CThumbNailControl() {
  // The loader uses decoder_ and this control, so it is joined before the buttons are destroyed.
  StopPictureLoader();
  RemoveAll();
}

void CThumbNailControl::SetCellSize(int width, int height) {
  buttons_.clear();  // forgotten, not destroyed
  model_.SetCellSize(width, height, GetClientSize().x);
}

void CThumbNailControl::AddThumbnail(const std::wstring& path, bool invalidate, bool arrange) {
  // Read before Add, because Add raises the count.
  const bool room = model_.PicturesAdded() < kStripMaxButtons;
  if (room && invalidate) Refresh(false);
  const bool picture = decoder_->FormatOf(path) != 0;
  // Paths Add rejects get no button, so buttons_ stays aligned with the model's paths.
  if (!model_.Add(path, picture) || !room) return;
  const Size box = ButtonBox(model_.CellWidth(), model_.CellHeight());
  // Serials only grow, so OnLoaded finds the right button even after removals shift indices.
  buttons_.push_back(new CThumbnailButton(this, path, box.width, box.height, nextSerial_++,
                                          wxSize(model_.CellWidth(), model_.CellHeight())));
  // With arrange false the caller must run Arrange and UpdateScrollBars after the batch.
  if (arrange) {
    Arrange();
    UpdateScrollBars();
  }
}

void CThumbNailControl::Arrange() {
  const std::vector<GridPoint> places = model_.Arrange(GetClientSize().x);
  for (size_t i = 0; i < buttons_.size() && i < places.size(); ++i) {
    buttons_[i]->Move(places[i].x, places[i].y);
    buttons_[i]->Show();
  }
  // Moving buttons changes which are in view, so the loader's list is rebuilt.
  PublishVisible();
}

void CThumbNailControl::UpdateScrollBars() {
  const wxSize client = GetClientSize();
  const Rect rect{0, 0, client.x, client.y};
  const ScrollBarSetting h = model_.HorizontalBar(rect);
  // wx takes the full maximum, so the page is added back: range 50 and page 10 give a maximum of
  // 60 and positions 0 to 50. A bar not shown is left as it was.
  if (h.shown) SetScrollbar(wxHORIZONTAL, xPos_, h.page, h.range + h.page);
  // VerticalBar stores the visible height that the PublishVisible below reads.
  const ScrollBarSetting v = model_.VerticalBar(rect);
  if (v.shown) SetScrollbar(wxVERTICAL, yPos_, v.page, v.range + v.page);
  PublishVisible();
}

void CThumbNailControl::Resize(int cx, int cy) {
  // Six pixels in from the left and top, 12 narrower and 320 lower than the given size.
  SetSize(6, 6, cx - 12, cy - 320);
  Arrange();
  UpdateScrollBars();
}

void CThumbNailControl::OnScroll(wxScrollWinEvent& event) {
  using R = ThumbStripModel::ScrollRequest;
  const wxEventType t = event.GetEventType();
  R request = R::kEnd;
  if (t == wxEVT_SCROLLWIN_LINEUP) request = R::kLineUp;
  if (t == wxEVT_SCROLLWIN_LINEDOWN) request = R::kLineDown;
  if (t == wxEVT_SCROLLWIN_PAGEUP) request = R::kPageUp;
  if (t == wxEVT_SCROLLWIN_PAGEDOWN) request = R::kPageDown;
  if (t == wxEVT_SCROLLWIN_THUMBTRACK || t == wxEVT_SCROLLWIN_THUMBRELEASE) request = R::kThumb;
  // Releasing the thumb also repaints the whole control.
  if (t == wxEVT_SCROLLWIN_THUMBRELEASE) Refresh();
  const bool horizontal = event.GetOrientation() == wxHORIZONTAL;
  int& pos = horizontal ? xPos_ : yPos_;
  // Clamped only at 0; the bars' range limits the upper end.
  pos = std::max(0, ThumbStripModel::ScrollPosition(pos, request, event.GetPosition()));
  SetScrollPos(horizontal ? wxHORIZONTAL : wxVERTICAL, pos);
  // Offsets are negated: at yPos_ 20 the first row's top is at -20 + 4 = -16.
  model_.SetOffsets(-xPos_, -yPos_);
  Arrange();
}

void CThumbNailControl::OnWheel(wxMouseEvent& event) {
  // One 120 notch scrolls 5 up or down; rotations under 120 give 0 through integer division.
  yPos_ = std::max(0, ThumbStripModel::WheelPosition(yPos_, event.GetWheelRotation()));
  SetScrollPos(wxVERTICAL, yPos_);
  model_.SetOffsets(-xPos_, -yPos_);
  Arrange();
  // Skip passes the wheel event on to further handlers.
  event.Skip();
}

void CThumbNailControl::RemoveSelected() {
  // The loader never holds a button: it works on copies of paths.
  for (size_t i = buttons_.size(); i-- > 0;) {
    if (buttons_[i]->IsSelected()) {
      // Destroy lets wx delete the window later.
      buttons_[i]->Destroy();
      buttons_.erase(buttons_.begin() + static_cast<ptrdiff_t>(i));
      model_.RemoveAt(static_cast<int>(i));
    }
  }
  Arrange();
  UpdateScrollBars();
}

void CThumbNailControl::RemoveAll() {
  for (CThumbnailButton* b : buttons_) b->Destroy();
  buttons_.clear();
  model_.RemoveAll();
  PublishVisible();
}

void CThumbNailControl::PublishVisible() {
  std::vector<Job> jobs;
  const int visible = model_.VisibleHeight();
  for (CThumbnailButton* b : buttons_) {
    if (b->IsLoaded()) continue;
    const wxRect r = b->GetRect();
    // The rectangle is in this control's client coordinates, so a button counts when its top or
    // its bottom edge falls in the band.
    const bool inView = (r.y >= kInViewTop && r.y <= visible) || (r.GetBottom() >= kInViewTop && r.GetBottom() <= visible);
    if (inView) jobs.push_back(Job{b->Serial(), b->GetPath()});
  }
  // The list is built without the lock; only the swap is guarded.
  std::lock_guard<std::mutex> lock(mutex_);
  visible_ = std::move(jobs);
}

void CThumbNailControl::StartPictureLoader() {
  // A call while the loader runs does nothing; after a stop the thread is joined, so it can start
  // again.
  if (loader_.joinable()) return;
  stop_ = false;
  cancelDecode_ = false;
  // Published first so the first pass already has jobs.
  PublishVisible();
  loader_ = std::thread(&CThumbNailControl::PictureLoaderThread, this);
}

void CThumbNailControl::StopPictureLoader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_ so the loader's checks see it; the atomic cancels the decode under way.
    stop_ = true;
    cancelDecode_ = true;
  }
  wake_.notify_all();
  // Joined, not abandoned: the picture it decodes is cancelled, so the
  // loader ends at the decoder's next row or scan.
  if (loader_.joinable()) loader_.join();
}

void CThumbNailControl::PictureLoaderThread() {
  // Serials already tried in this run, failures included, so no button is decoded twice and a
  // failed one is not retried.
  std::vector<int> done;
  for (;;) {
    std::vector<Job> jobs;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) return;
      // Copied so decoding happens without the lock.
      jobs = visible_;
    }
    for (const Job& job : jobs) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked between jobs so a stop needs no full pass.
        if (stop_) return;
      }
      if (std::find(done.begin(), done.end(), job.serial) != done.end()) continue;
      done.push_back(job.serial);
      auto picture = std::make_shared<RgbPicture>();
      if (!decoder_->Decode(job.path, false, *picture, &cancelDecode_) || !picture->Valid()) continue;
      // The shared picture lives in the queued call until OnLoaded runs on the user-interface
      // thread.
      CallAfter([this, serial = job.serial, picture] { OnLoaded(serial, picture); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Pauses 800 milliseconds between passes, or less when a stop wakes it.
    wake_.wait_for(lock, std::chrono::milliseconds(kLoaderPauseMs), [&] { return stop_; });
    if (stop_) return;
  }
}

void CThumbNailControl::OnLoaded(int serial, std::shared_ptr<RgbPicture> picture) {
  for (CThumbnailButton* b : buttons_) {
    // A serial whose button is gone finds nothing and the picture is dropped.
    if (b->Serial() == serial) {
      b->TakePicture(*picture);
      break;
    }
  }
  // The loaded button leaves the list the loader reads.
  PublishVisible();
}

}  // namespace window
