/*
 * Produces the main window's localized texts from a TextLookup: menu titles and items, the
 * caption, the About line and the caption keys of the dialog's controls. ApplyLanguageTexts
 * re-texts the dialog and picture pages after a language change. It first saves the combo
 * selections and destination folders, then rewrites the texts, rebuilds the combos in the new
 * language and restores the choices that still fit. It writes only into the given DialogTextState
 * and skips null pages.
 */
#include "window/frame/dialog_texts.h"

#include "online/links.h"
#include "window/common/ids.h"
#include "window/online/help_menu.h"

namespace window {

namespace {

struct MenuKeyRow {
  int command;
  const wchar_t* key;
  bool makerFormat;  // the key's text holds one "%s" for the maker's name
};

constexpr MenuKeyRow kMenuKeyRows[] = {
    {kCmdExit, L"MENU_FILE_EXIT", false},
    {kIdAddFiles, L"IDC_ADD_FILES", false},
    {kIdAddFolder, L"IDC_ADD_DIR", false},
    {kIdRemoveSelected, L"IDC_REMOVE_SEL", false},
    {kIdRemoveAll, L"IDC_REMOVE_ALL", false},
    {kIdViewThumbnails, L"IDC_VIEW_THUMB", false},
    {kIdViewLargeIcons, L"IDC_VIEW_LARGE", false},
    {kIdViewSmallIcons, L"IDC_VIEW_SMALL", false},
    {kIdViewList, L"IDC_VIEW_LIST", false},
    {kIdViewDetails, L"IDC_VIEW_REPORT", false},
    {kCmdContents, L"MENU_HELP_CONTACTS", false},
    {kCmdAbout, L"MENU_HELP_ABOUT", false},
    {kCmdOrder, L"MENU_HELP_ORDER", false},
    {kCmdCheckUpdates, L"CHECK_NEW_VER", false},
    {kCmdDeals, L"SOFTWARE_DEALS", false},
    {kCmdTodayOffer, L"TODAYS_OFFER", false},
    {kCmdNewsletter, L"FREE_NEWS", true},
    {kCmdProducts, L"VENDOR_PRODUCTS", true},
    {kCmdSupport, L"BXSUPPORT", true},
};

}  // namespace

// Titles are keyed by menu position 0 to 3, and the third is the maker's name as it stands, not a
// looked-up text. Items follow the kMenuKeyRows order, with the feedback and send-log items
// appended last.
MenuTexts BuildMenuTexts(const TextLookup& texts) {
  MenuTexts out;
  out.titles = {{0, texts.Get(L"MENU_FILE")},
                {1, texts.Get(L"MENU_VIEW")},
                {2, kMakerName},
                {3, texts.Get(L"MENU_HELP")}};
  for (const MenuKeyRow& row : kMenuKeyRows) {
    out.items.push_back({row.command, row.makerFormat ? texts.FormatText(row.key, kMakerName) : texts.Get(row.key)});
  }
  out.items.push_back({kCmdSendFeedback, online::GetReportBugMenuText()});
  out.items.push_back({kCmdSendLog, texts.Get(L"MENU_HELP_SENDLOG")});
  return out;
}

std::wstring CaptionText(const TextLookup& texts) { return texts.Get(L"APP_NAME"); }

std::wstring NameAndVersionLine(const TextLookup& texts) {
  return texts.Get(L"APP_NAME") + L" " + texts.Get(L"APP_VER");
}

// Built on the first call; pairs each dialog control with the single text key of its caption.
const std::vector<std::pair<int, const wchar_t*>>& DialogCaptionKeys() {
  static const std::vector<std::pair<int, const wchar_t*>> keys = {
      {kIdAddFiles, L"IDC_ADD_FILES"},     {kIdAddFolder, L"IDC_ADD_DIR"},
      {kIdRemoveSelected, L"IDC_REMOVE_SEL"}, {kIdRemoveAll, L"IDC_REMOVE_ALL"},
      {kIdDestLabel, L"IDC_STATIC_DEST"},  {kIdOptions, L"IDC_OPTIONS"},
      {kIdStart, L"IDC_START"},            {kIdUseFolderStructure, L"IDC_CHECK_STRUCTURED"},
  };
  return keys;
}

void ApplyLanguageTexts(DialogTextState& state, const TextLookup& texts, const std::function<void()>& updateExportCount) {
  PicturePages& pages = state.pages;
  // 1. The unit and format choices.
  const int formatSel = pages.convert != nullptr ? pages.convert->Formats().selection : -1;
  const int widthSel = pages.resize != nullptr ? pages.resize->WidthUnits().selection : -1;
  const int heightSel = pages.resize != nullptr ? pages.resize->HeightUnits().selection : -1;

  // 2. The destination: its typed or chosen text, its selection and the
  // folders after the first entry.
  const std::wstring destText = state.destination.text;
  const int destSel = state.destination.selection;
  std::vector<std::wstring> folders;
  // Starts at 1 because entry 0 is the OVERWRITE_DIR caption, which is added again below in the
  // new language.
  for (size_t i = 1; i < state.destination.entries.size(); ++i) folders.push_back(state.destination.entries[i]);

  // 3. Control texts, in order.
  auto setDialog = [&](int id, const wchar_t* key) { state.controlTexts[id] = texts.Get(key); };
  auto setPage = [&](PictureTextPage* page, int id, const wchar_t* key) {
    if (page != nullptr) page->SetItemText(id, texts.Get(key));
  };
  setDialog(kIdAddFiles, L"IDC_ADD_FILES");
  setDialog(kIdAddFolder, L"IDC_ADD_DIR");
  setDialog(kIdRemoveSelected, L"IDC_REMOVE_SEL");
  setDialog(kIdRemoveAll, L"IDC_REMOVE_ALL");
  setPage(pages.effects, kIdPageGrayscale, L"IDC_GRAYSCALE");
  setPage(pages.effects, kIdPageNormalize, L"IDC_NORMOLIZE");
  setPage(pages.rotate, kIdPageChanges, L"IDC_STATIC_CHANGES");
  setPage(pages.resize, kIdPageWidthLabel, L"IDC_STATIC_WIDTH");
  setPage(pages.resize, kIdPageHeightLabel, L"IDC_STATIC_HEIGHT");
  setPage(pages.resize, kIdPageKeepAspect, L"IDC_CHECK_FIXIMAGE");
  setPage(pages.resize, kIdPageSwitchSides, L"IDC_CHECK_SWITCHWH");
  setPage(pages.resize, kIdPageSmartCrop, L"IDC_CHECK_SMART_CROP");
  setPage(pages.resize, kIdPageNotSmaller, L"IDC_NOT_RESIZE_SMALL");
  setPage(pages.resize, kIdPageHeightPriority, L"IDC_CHECK_HEIGHT");
  setPage(pages.convert, kIdPageFormatLabel, L"IDC_STATIC_FORMAT");
  setPage(pages.convert, kIdPageJpegQuality, L"IDC_JPEG_QUALITY");
  if (pages.convert != nullptr) pages.convert->ApplyLanguage();
  setDialog(kIdDestLabel, L"IDC_STATIC_DEST");
  setDialog(kIdOptions, L"IDC_OPTIONS");
  setDialog(kIdStart, L"IDC_START");
  setPage(pages.tools, kIdPageWatermarks, L"WATERMARS");
  setPage(pages.tools, kIdPageRename, L"IDC_STATIC_RENAME");
  setDialog(kIdUseFolderStructure, L"IDC_CHECK_STRUCTURED");
  setPage(pages.rotate, kIdPageAutoRotate, L"IDC_CHECK_AUTO_ROTATE");
  setPage(pages.resize, kIdPageCanvas, L"USE_CANVAS");

  // 4.
  if (updateExportCount) updateExportCount();

  // 5-7. Unit and format lists, with the earlier choices where they still fit.
  auto reselect = [](ComboModel& combo, int index) {
    // An index past the rebuilt list keeps the combo's current selection. For example, a saved
    // format 3 against a one-entry list leaves entry 0 selected.
    if (index != -1 && index < combo.Count()) combo.Select(index);
  };
  if (pages.resize != nullptr) {
    // Both unit lists get the same three entries: index 0 is the percent sign, 1 the PIXEL text
    // and 2 the KB text.
    for (ComboModel* units : {&pages.resize->WidthUnits(), &pages.resize->HeightUnits()}) {
      units->Clear();
      units->Add(L"%");
      units->Add(texts.Get(L"PIXEL"));
      units->Add(texts.Get(L"KB"));
    }
  }
  if (pages.convert != nullptr) {
    ComboModel& formats = pages.convert->Formats();
    formats.Clear();
    formats.Add(texts.Get(L"FORMAT_PST"));
    // Selecting 0 first means a lost earlier choice still leaves a valid selection.
    formats.Select(0);
    reselect(formats, formatSel);
  }
  if (pages.resize != nullptr) {
    reselect(pages.resize->WidthUnits(), widthSel);
    reselect(pages.resize->HeightUnits(), heightSel);
    // 8.
    pages.resize->FillSizePresets();
    pages.resize->SetKeepAspect(1);
  }

  // 9. The destination list again, the first entry in the new language.
  ComboModel& dest = state.destination;
  dest.Clear();
  dest.Add(texts.Get(L"OVERWRITE_DIR"));
  for (const std::wstring& folder : folders) dest.Add(folder);
  // A selected first entry stays selected. Otherwise a typed or chosen folder is matched exactly
  // among the re-added folders, and a folder that is not found is kept as free text.
  if (destSel == 0) {
    dest.Select(0);
  } else if (!destText.empty()) {
    const int match = dest.FindExact(destText);
    if (match >= 0) {
      dest.Select(match);
    } else {
      dest.text = destText;
    }
  }

  // 10.
  state.tabs = {texts.Get(L"TAB_CONVERT")};
}

}  // namespace window
