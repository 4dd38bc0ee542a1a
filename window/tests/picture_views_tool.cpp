// The picture side's views over one picture, for the window test under Xvfb:
// the preview control, the five conversion pages as tabs, and a button per
// dialog. The main window keeps all of them out of sight, so the test drives
// them here, through the same accessibility tree. Each dialog's end is
// printed on standard output ("<name> ended <result>").
//
// picture_views_tool PICTURE
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <cstdio>
#include <memory>

#include "app/settings.h"
#include "picture/engine/picture_batch.h"
#include "platform/text.h"
#include "window/archive_panel/file_exist_dialog.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"
#include "window/common/text_lookup.h"
#include "window/frame/dialog_texts.h"
#include "window/picture/angle_dialog.h"
#include "window/picture/canvas_dialog.h"
#include "window/picture/options_dialog.h"
#include "window/picture/picture_pages_view.h"
#include "window/picture/picture_preview_ctrl.h"
#include "window/picture/preview_dialog.h"
#include "window/picture/rename_dialog.h"
#include "window/picture/watermark_dialog.h"

namespace {

using namespace window;

// Flushes after every line, so a test reading standard output sees each dialog's end as soon as it
// is printed, not only when the buffer fills or the process exits.
void Report(const char* name, int result) {
  std::printf("%s ended %d\n", name, result);
  std::fflush(stdout);
}

class ViewsFrame : public wxFrame {
 public:
  // The member initialiser list sets path_ before the body runs, so the host callbacks and
  // LoadFile below already see the picture's path.
  explicit ViewsFrame(const std::wstring& picturePath)
      : wxFrame(nullptr, wxID_ANY, "Picture views", wxDefaultPosition, wxSize(1000, 700)), path_(picturePath) {
    auto* panel = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    preview_ = new CDIBStatic(panel, 1014, wxDefaultPosition, wxSize(420, 320));
    SetAccessibleName(preview_, "Picture preview");
    left->Add(preview_, 0, wxALL, 8);
    auto* tab = new wxNotebook(panel, 1134, wxDefaultPosition, wxSize(420, 300));
    SetAccessibleName(tab, "Conversion pages");
    // The Host lambdas capture this, so the pages read preview_ and path_ at the moment they call
    // them rather than copies taken here.
    pages_ = std::make_unique<PicturePagesView>(
        tab, texts_, PicturePagesView::Host{[this] { return preview_; }, [this] { return path_; }, nullptr},
        /*allTabs=*/true);
    left->Add(tab, 1, wxEXPAND | wxALL, 8);
    sizer->Add(left, 1, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    // Captures buttons and panel by reference; that is sound only because add is called within
    // this constructor.
    auto add = [&](const char* label, std::function<void()> run) {
      auto* b = new wxButton(panel, wxID_ANY, label);
      // CallAfter queues run to the event loop, so each modal dialog opens after the click event
      // has been handled rather than inside it.
      b->Bind(wxEVT_BUTTON, [this, run](wxCommandEvent&) { CallAfter(run); });
      buttons->Add(b, 0, wxEXPAND | wxALL, 4);
    };
    add("Open Options", [this] {
      RunOptionsDialog(this, texts_, nullptr);
      Report("options", 0);
    });
    add("Open Rotate", [this] {
      // Prints 1 when the dialog returns true and 0 otherwise, then refreshes the preview so a
      // changed angle shows.
      Report("rotate", RunAngleDialog(this, texts_) ? 1 : 0);
      preview_->RefreshPreview();
    });
    add("Open Canvas", [this] { Report("canvas", RunCanvasDialog(this, texts_) ? 1 : 0); });
    add("Open Rename", [this] {
      RunRenameDialog(this, texts_);
      Report("rename", 0);
    });
    add("Open Watermarks", [this] {
      Report("watermarks", RunWatermarkDialog(this, texts_, path_) ? 1 : 0);
      preview_->RefreshPreview();
    });
    // Renders the picture at 50 x 50 in unit 0 as JPG before showing it.
    add("Open Preview", [this] {
      picture::BatchOptions options;
      options.formatText = L"JPG (*.jpg) JPEG Bitmap";
      options.width = 50;
      options.height = 50;
      options.widthUnit = options.heightUnit = 0;
      // Writes the size options into the shared settings first, because RenderPreview is handed
      // those settings as well as the options.
      picture::StoreSizeSettings(options, app::theSettings);
      picture::CxImage shown;
      // If rendering fails, this prints -1 and returns without opening the dialog.
      if (!picture::RenderPreview(path_, options, app::theSettings, shown)) return Report("preview", -1);
      CPreviewDlg dialog(this, &shown, texts_);
      Report("preview", dialog.ShowModal() == wxID_OK ? 1 : 0);
    });
    add("Open File Exists", [this] {
      CFileExistDlg dialog(this, texts_);
      dialog.filePath = path_;
      dialog.DoModal();
      // Prints the dialog's choice value unchanged, not mapped to 0 or 1 like the other dialogs.
      Report("file-exists", dialog.choice);
    });
    sizer->Add(buttons, 0, wxALL, 8);
    panel->SetSizer(sizer);

    // The texts and lists the main window gives the pages.
    DialogTextState state;
    // The pages' texts are applied before Sync, and the picture is loaded last, once the pages are
    // filled.
    state.pages = pages_->Pages();
    ApplyLanguageTexts(state, texts_, nullptr);
    pages_->Sync();
    preview_->LoadFile(path_);
  }

 private:
  TextLookup texts_;
  std::wstring path_;
  CDIBStatic* preview_ = nullptr;
  std::unique_ptr<PicturePagesView> pages_;
};

class ViewsApp : public wxApp {
 public:
  bool OnInit() override {
    // Without a picture path, OnInit returns false and the application ends without showing a
    // window.
    if (argc < 2) return false;
    SetAppName("picture_views_tool");
    // The path goes through UTF-8 into a wide string, so non-ASCII file names reach the frame
    // intact.
    auto* frame = new ViewsFrame(platform::Utf8ToWide(std::string(argv[1].utf8_str())));
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(ViewsApp);
