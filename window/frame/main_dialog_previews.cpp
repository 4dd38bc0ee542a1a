// The previews: the message preview's browser and which message it shows,
// the picture preview and the picture Preview command.
#include "window/frame/main_dialog.h"

#include "app/application.h"
#include "app/settings.h"
#include "enginecore/engine_log.h"
#include "picture/engine/picture_batch.h"
#include "picture/image_format.h"
#include "window/common/ids.h"
#include "window/picture/preview_dialog.h"

namespace window {

bool CTamberlynDlg::CreateHtmlPreview() {
  if (previewHost_.Exists()) return true;
  if (previewHostTried_) return false;
  previewHostTried_ = true;
  auto placeholder = controls_.find(kIdPicturePreview);
  if (placeholder == controls_.end()) return false;
  Rect rect = FromWx(placeholder->second->GetRect());
  placeholder->second->Hide();
  // Where the panel's layout puts it, when the options group is laid out.
  if (const auto& options = pstPanel_->CurrentLayout().options) rect = options->preview;
  if (previewHost_.Create(panel_, rect, kIdPreviewHost)) {
    pstPanel_->Layout();
    ApplyTabOrder();
    return true;
  }
  tovrin::LogEventW(L"preview_host_failed", previewHost_.LastError().c_str());
  if (!previewFailureShown_) {
    previewFailureShown_ = true;
    std::wstring text = previewHost_.LastError();
    if (text.empty()) text = L"WebBrowser control could not be created.";
    text += L"\n\nThe program will run without HTML preview.";
    boxes_.Show(text, app::CTamberlynApp::GetAppName(), MessageIcon::kExclamation);
    placeholder->second->Show();
  }
  return false;
}

void CTamberlynDlg::OnListSelectionChanged() {
  pstPanel_->UpdateExportCount();
  // Every change re-asks for the first selected row. With none selected
  // (an empty folder among them) the preview is cleared: it never shows a
  // message that is not selected.
  if (list_->GetSelectedItemsCount() == 0) {
    preview_->Request(nullptr);
    return;
  }
  const std::vector<int> rows = list_->SelectedRowData();
  tovrin::PstMessageInfo row;
  const bool found = pstPanel_->ArchiveOpen() && !rows.empty() && pstPanel_->CopyMessageRow(rows.front(), row);
  preview_->Request(found ? &row : nullptr);
}

void CTamberlynDlg::OnThumbnailClicked(wxCommandEvent& event) {
  const auto* button = static_cast<const CThumbnailButton*>(event.GetClientData());
  if (button == nullptr) return;
  if (button->GetPath() != picturePath_) {
    picturePath_ = button->GetPath();
    ShowCurrentPicture();
  }
}

void CTamberlynDlg::ShowCurrentPicture() {
  if (picture::GetImageFormatFromExt(picturePath_) != picture::IMAGE_FORMAT_UNKNOWN)
    picturePreview_->LoadImageAsync(picturePath_);
}

void CTamberlynDlg::OnPreview() {
  // The picture on show, rendered with every option as the batch would
  // write it, read back from what was written.
  if (picturePath_.empty()) return;
  const ResizePageModel& page = pictureView_->Resize();
  picture::BatchOptions options;
  options.destination = DestinationText();
  options.overwriteOriginal = texts_.Get(L"OVERWRITE_DIR");
  const ComboModel& formats = pictureView_->Convert().formats;
  if (formats.selection >= 0 && formats.selection < formats.Count())
    options.formatText = formats.entries[static_cast<size_t>(formats.selection)];
  options.width = page.width;
  options.height = page.height;
  options.widthUnit = page.widthUnits.selection;
  options.heightUnit = page.heightUnits.selection;
  options.aspect = page.aspect;
  options.switchSides = page.switchSides;
  options.smartCrop = page.smartCrop;
  options.notSmaller = page.notSmaller;
  options.heightPriority = page.heightPriority;
  picture::StoreSizeSettings(options, app::theSettings);
  picture::CxImage shown;
  if (!picture::RenderPreview(picturePath_, options, app::theSettings, shown)) return;
  CPreviewDlg dialog(this, &shown, texts_);
  dialog.ShowModal();
}

}  // namespace window
