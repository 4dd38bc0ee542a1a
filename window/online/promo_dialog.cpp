#include "window/online/promo_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/image.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "online/server_text.h"
#include "window/common/accessibility_wx.h"
#include "window/common/command_ids.h"
#include "window/common/resources.h"
#include "window/common/support_wx.h"
#include "window/online/contained_html_ctrl.h"
#include "window/online/dialog_units_wx.h"
#include "window/online/promo_layout.h"
#include "window/online/promo_picture_job.h"
#include "window/online/promo_picture_wx.h"
#include "window/online/resource_bitmap_wx.h"

namespace window {

namespace {

// The picture control: draws the picture at its own size on white, shows
// the hand cursor and reports clicks (a static bitmap gets no mouse events
// on every platform).
class PromoPicture : public wxWindow {
 public:
  PromoPicture(wxWindow* parent, const wxBitmap& bitmap, const wxSize& size, std::function<void()> onClick)
      : wxWindow(parent, kIdPromoPicture, wxPoint(0, 0), size, wxBORDER_NONE), bitmap_(bitmap), onClick_(std::move(onClick)) {
    SetBackgroundColour(*wxWHITE);
    SetCursor(wxCursor(wxCURSOR_HAND));
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0, true);
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { onClick_(); });
  }

  void SetBitmap(const wxBitmap& bitmap) {
    bitmap_ = bitmap;
    Refresh();
  }

 private:
  wxBitmap bitmap_;
  std::function<void()> onClick_;
};

class CDlgPromo : public wxDialog {
 public:
  CDlgPromo(wxWindow* parent, const online::CPromo& promo, const TextLookup& texts) : texts_(texts), promo_(promo) {
    // The server's caption stands alone in the title and on the button; its
    // page's text loses the same controls (online::BoundPromoHtml).
    const wxString caption = ToWx(online::DropBidiControls(promo_.buttonText));
    Create(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    SetFont(wxFontInfo(9).FaceName("Segoe UI"));
    SetBackgroundColour(*wxWHITE);
    SetClientSize(ConvertDialogToPixels(wxSize(569, 413)));

    download_ = new wxButton(this, kIdPromoDownload, caption, DluRect(this, {6, 363, 100, 27}).GetPosition(),
                             DluRect(this, {6, 363, 100, 27}).GetSize());
    download_->SetFont(GetFont().Bold());
    download_->SetDefault();
    later_ = new wxButton(this, kIdPromoRemindLater, ToWx(texts.Get(L"REMINDLETTER")),
                          DluRect(this, {150, 363, 100, 27}).GetPosition(), DluRect(this, {150, 363, 100, 27}).GetSize());
    noThanks_ = new wxButton(this, kIdPromoNoThanks, ToWx(texts.Get(L"NOTHANKS")),
                             DluRect(this, {276, 363, 100, 27}).GetPosition(), DluRect(this, {276, 363, 100, 27}).GetSize());
    close_ = new wxButton(this, kIdPromoClose, ToWx(texts.Get(L"TERM_CLOSE")), DluRect(this, {484, 363, 100, 27}).GetPosition(),
                          DluRect(this, {484, 363, 100, 27}).GetSize());
    close_->Hide();
    const wxRect optionRect = DluRect(this, {6, 350, 300, 20});
    option_ = new wxCheckBox(this, ToWxId(kIdPromoOption), "Install GPU support (2 Gb).", optionRect.GetPosition(),
                             optionRect.GetSize());
    const wxRect htmlRect = DluRect(this, {0, 318, 500, 100});
    html_ = new ContainedHtmlWindow(this, kIdPromoHtml, htmlRect.GetPosition(), htmlRect.GetSize());
    html_->SetBackgroundColour(*wxWHITE);
    SetAccessibleName(html_, "Promotion text");
    online::CPromo defaults;
    fallbackText_ = defaults.htmlText;
    html_->SetPage(ToWx(PromoHtml(promo_.htmlText, false, false, fallbackText_)));

    // The picture's file is checked here (cheap) and decoded on a thread of
    // its own, so that a picture the server chose never holds up the window;
    // its place is laid out from the size its header declares meanwhile, at
    // most as large as the screen can show with the rest of the dialog.
    Size laidOut{kPromoMinWidth, kPromoFallbackHeight};
    PromoPictureSource source;
    const bool checked = CheckPromoPicture(promo_.imagePath, source);
    if (checked) laidOut = source.laidOut;
    picture_ = new PromoPicture(this, checked ? wxBitmap() : LoadResourceBitmap(kPromoFallbackBitmap),
                                wxSize(laidOut.width, laidOut.height), [this] { OnClickImage(); });
    SetAccessibleName(picture_, "Promotion picture");

    layoutInput_.picture = laidOut;
    layoutInput_.imagePathEmpty = promo_.imagePath.empty();
    layoutInput_.pictureLoaded = checked;
    layoutInput_.showOptionBox = showOptionBox_;
    layoutInput_.html = FromWx(html_->GetRect());
    layoutInput_.download = FromWx(download_->GetRect());
    layoutInput_.close = FromWx(close_->GetRect());
    layoutInput_.option = FromWx(option_->GetRect());
    layoutInput_.fitWithin = RoomOnScreen();
    const PromoLayout layout = ApplyLayout(texts);
    if (checked) StartDecoding(std::move(source), ShownPictureSize(source.declared, layout.pictureScale));

    download_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickDownload(); });
    later_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kPromoResultLater); });
    noThanks_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      promo_.Block();
      EndModal(kPromoResultLater);
    });
    close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kPromoResultLater); });
    option_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
      html_->SetPage(ToWx(PromoHtml(promo_.htmlText, true, option_->IsChecked(), fallbackText_)));
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(kPromoResultLater); });
    // Escape is the hidden close button's key.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_ESCAPE) {
        EndModal(kPromoResultLater);
      } else {
        event.Skip();
      }
    });
    CentreOnParent();
  }

  // The decode is left to end on its own: closing never waits for it.
  ~CDlgPromo() override {
    if (decoding_) decoding_->Cancel();
  }

 private:
  // The client area the dialog may take: the work area of the screen it
  // opens on, less its frame.
  Size RoomOnScreen() const {
    const int index = wxDisplay::GetFromWindow(GetParent() != nullptr ? GetParent() : this);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    const wxSize frame = GetSize() - GetClientSize();
    return Size{area.width - std::max(0, frame.x), area.height - std::max(0, frame.y)};
  }

  void StartDecoding(PromoPictureSource source, Size shown) {
    auto input = std::make_shared<PromoPictureSource>(std::move(source));
    decoding_ = PromoPictureJob::Start(
        [input, shown](const std::atomic<bool>& cancelled) { return DecodePromoPicture(*input, shown, &cancelled); },
        [this](PromoPixels pixels) {
          auto decoded = std::make_shared<PromoPixels>(std::move(pixels));
          CallAfter([this, decoded] { OnPictureDecoded(*decoded); });
        });
    if (!decoding_) OnPictureDecoded(PromoPixels{});  // too many decodes still run
  }

  PromoLayout ApplyLayout(const TextLookup& texts) {
    const PromoLayout layout = LayOutPromoDialog(layoutInput_);
    picture_->SetSize(ToWx(layout.picture));
    html_->SetSize(ToWx(layout.html));
    if (layout.optionShown) {
      option_->SetLabel(ToWx(texts.Get(L"USEGPU")));
      option_->SetSize(ToWx(layout.option));
      option_->SetValue(true);
    }
    option_->Show(layout.optionShown);
    download_->SetSize(ToWx(layout.download));
    later_->SetSize(ToWx(layout.remindLater));
    later_->Show(layout.remindLaterShown);
    noThanks_->SetSize(ToWx(layout.noThanks));
    close_->SetSize(ToWx(layout.close));
    // The client area takes the laid-out size, so that the picture is not
    // cut by the window's frame.
    SetClientSize(layout.client.width, layout.client.height);
    return layout;
  }

  // On the window's thread, once the decoder is done: the picture, or the
  // fallback picture and the fallback's layout when it could not be decoded.
  void OnPictureDecoded(const PromoPixels& pixels) {
    decoding_.reset();
    const wxImage image = ToWxImage(pixels);
    if (image.IsOk()) {
      picture_->SetBitmap(wxBitmap(image));
      return;
    }
    picture_->SetBitmap(LoadResourceBitmap(kPromoFallbackBitmap));
    layoutInput_.picture = Size{kPromoMinWidth, kPromoFallbackHeight};
    layoutInput_.pictureLoaded = false;
    ApplyLayout(texts_);
    // Where a dialog of its new size would have opened (wx keeps it on the
    // screen).
    CentreOnParent();
  }

  void OnClickDownload() {
    if (!promo_.linkUrl.empty()) promo_.OpenLink();
    EndModal(kPromoResultDownload);
  }
  void OnClickImage() {
    if (!promo_.linkUrl.empty()) OnClickDownload();
  }

  const TextLookup& texts_;
  online::CPromo promo_;
  PromoLayoutInput layoutInput_;  // the template's places, for laying out again
  std::shared_ptr<PromoPictureJob> decoding_;  // until its result is in
  std::wstring fallbackText_;  // the default text, for a page with nothing to read
  bool showOptionBox_ = false;  // nothing sets it; the option box stays hidden
  wxButton* download_ = nullptr;
  wxButton* later_ = nullptr;
  wxButton* noThanks_ = nullptr;
  wxButton* close_ = nullptr;
  wxCheckBox* option_ = nullptr;
  ContainedHtmlWindow* html_ = nullptr;
  PromoPicture* picture_ = nullptr;
};

}  // namespace

int ShowPromoDialog(wxWindow* parent, const online::CPromo& promo, const TextLookup& texts) {
  CDlgPromo dialog(parent, promo, texts);
  return dialog.ShowModal();
}

}  // namespace window
