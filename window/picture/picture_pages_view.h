// The five conversion pages as wx panels in the main window's tab control
// (1134): convert, resize, rotate, effects and tools. Each panel shows its
// plain class's state and forwards the user's actions to it; changes that
// touch the picture redraw the main window's preview.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "window/common/text_lookup.h"
#include "window/picture/picture_pages.h"
#include "window/picture/picture_pages_model.h"

class wxNotebook;
class wxString;
class wxPanel;

namespace window {

class CDIBStatic;

class PicturePagesView {
 public:
  // What the pages need of the main window.
  struct Host {
    std::function<CDIBStatic*()> preview;           // its picture preview (may give null)
    std::function<std::wstring()> picturePath;      // the picture it shows
    std::function<void()> exportModeChanged;        // the archive panel re-applies the mode and count
  };

  // Creates the pages as children of `tab`. The main window offers the
  // convert page alone as a tab; `allTabs` adds the other four as tabs too.
  PicturePagesView(wxNotebook* tab, const TextLookup& texts, Host host, bool allTabs = false);
  ~PicturePagesView();

  // The models, as the main window's texts and stored values address them.
  PicturePages Pages();
  ResizePageModel& Resize();
  ConvertPageModel& Convert();
  // The controls from the models (after the window changed them).
  void Sync();

 private:
  struct Views;
  // The pages, built one by one as children of the tab control.
  void BuildConvertPage();
  void BuildResizePage();
  void BuildRotatePage();
  void BuildEffectsPage();
  void BuildToolsPage();
  void AddTabs(bool allTabs);
  // Redraws the main window's preview after a change that touches the picture.
  void RefreshPreview();
  wxString English(const wchar_t* key) const;

  const TextLookup& texts_;
  Host host_;
  ResizePageModel resize_;
  ConvertPageModel convert_;
  StandInTextPage tools_, rotate_, effects_;
  std::unique_ptr<Views> views_;
};

}  // namespace window
