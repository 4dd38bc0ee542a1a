// The thumbnail strip as wx windows: a scrollable control holding a grid of
// owner-drawn buttons, each with a reduced picture, the file name and the
// picture's size and depth. A loader thread decodes the pictures of the
// buttons in view into pictures of its own and hands them over with queued
// calls; the buttons are only touched on the user-interface thread. A click
// is announced to this program's own top-level window as a wx event. No
// window of this program embeds the strip.
#pragma once

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/window.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "window/archive_panel/picture_decoder.h"
#include "window/archive_panel/thumb_strip.h"

namespace window {

class CThumbNailControl;

// Sent to the top-level window; the event's client data is the button.
wxDECLARE_EVENT(EVT_THUMBNAIL_LCLICKED, wxCommandEvent);
wxDECLARE_EVENT(EVT_THUMBNAIL_RCLICKED, wxCommandEvent);

class CThumbnailButton : public wxWindow {
 public:
  CThumbnailButton(CThumbNailControl* parent, const std::wstring& path, int boxWidth, int boxHeight, int serial,
                   const wxSize& cell);

  // Takes a decoded picture: reduces it to the box and repaints.
  void TakePicture(const RgbPicture& picture);
  bool IsLoaded() const { return pictureWidth_ * pictureHeight_ * bitsPerPixel_ != 0; }
  bool IsSelected() const { return state_.Selected(); }
  const std::wstring& GetPath() const { return path_; }
  int Serial() const { return serial_; }
  void CancelHover();
  const ThumbButtonState& State() const { return state_; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnErase(wxEraseEvent& event);
  void OnMouse(wxMouseEvent& event);
  void Apply(const ThumbButtonState::Effect& effect);

  std::wstring path_;
  std::wstring title_;
  int serial_ = 0;
  int boxWidth_ = 0;
  int boxHeight_ = 0;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  int bitsPerPixel_ = 0;
  bool painted_ = false;
  wxBitmap picture_;
  ThumbButtonState state_;
};

class CThumbNailControl : public wxWindow {
 public:
  CThumbNailControl(wxWindow* parent, int id, std::shared_ptr<PictureDecoder> decoder = DefaultPictureDecoder());
  ~CThumbNailControl() override;

  void SetCellSize(int width, int height);
  void AddThumbnail(const std::wstring& path, bool invalidate, bool arrange);
  void Arrange();
  void UpdateScrollBars();
  void Resize(int cx, int cy);
  void RemoveSelected();
  void RemoveAll();
  void StartPictureLoader();
  void StopPictureLoader();

  const ThumbStripModel& Model() const { return model_; }
  const std::vector<CThumbnailButton*>& Buttons() const { return buttons_; }

 private:
  struct Job {
    int serial;
    std::wstring path;
  };
  void PictureLoaderThread();
  // The buttons in view that wait for their picture, for the loader.
  void PublishVisible();
  void OnLoaded(int serial, std::shared_ptr<RgbPicture> picture);
  void OnScroll(wxScrollWinEvent& event);
  void OnWheel(wxMouseEvent& event);

  std::shared_ptr<PictureDecoder> decoder_;
  ThumbStripModel model_;
  std::vector<CThumbnailButton*> buttons_;
  int nextSerial_ = 1;
  int xPos_ = 0;
  int yPos_ = 0;

  std::thread loader_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> cancelDecode_{false};  // set with stop_: the decode under way ends early
  std::vector<Job> visible_;  // under mutex_
};

}  // namespace window
