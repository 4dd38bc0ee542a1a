// The window's numbers: control ids of the main dialog's template and of the
// archive panel, menu commands, private window messages and timers. Control
// ids keep the template's numbers so that texts, layout rules and tests can
// name a control by the number everyone else uses.
#pragma once

#include <cstdint>

namespace window {

// Controls of the main dialog (template 102).
enum ControlId : int {
  kIdList = 1125,            // message list
  kIdAddFiles = 1003,        // "Open PST..." (Add File(s))
  kIdAddFolder = 1004,       // hidden by the panel
  kIdRemoveSelected = 1005,  // hidden by the panel
  kIdRemoveAll = 1006,       // hidden by the panel
  kIdExportCount = 1120,     // "Will be exported: %d"
  kIdPicturePreview = 1014,  // hidden picture preview
  kIdTab = 1134,             // hidden tab control of the picture pages
  kIdDestLabel = 1035,
  kIdDestCombo = 1036,
  kIdBrowse = 1038,
  kIdOptions = 1037,
  kIdStart = 1040,
  kIdUseFolderStructure = 1119,  // hidden by the panel
  kIdStatusText = 1026,
  kIdProgress = 1071,
  kIdPromo = 1041,
  kIdViewThumbnails = 1128,
  kIdViewList = 1131,
  kIdViewDetails = 1132,
  kIdViewLargeIcons = 1129,
  kIdViewSmallIcons = 1130,
  kIdPreviewCommand = 1014,
  kIdPreviewHost = 1151,  // the message preview's browser
  // The About box's own statics.
  kIdAboutVersion = 10081,
  kIdAboutCopyright = 1007,
  kIdAboutCopyright2 = 1026,
};

// Controls the archive panel creates.
enum PanelControlId : int {
  kIdFolderTree = 3101,
  kIdFilterText = 3102,
  kIdFilterField = 3103,
  kIdSplitter = 3104,
  kIdFilterLabel = 3105,
  kIdDatePreset = 3106,
  kIdDateFrom = 3107,
  kIdDateTo = 3108,
  kIdFilterApply = 3109,
};

// Controls of the picture pages that the main dialog addresses.
enum PageControlId : int {
  kIdPageWatermarks = 1105,
  kIdPageRename = 1123,
  kIdPageGrayscale = 1012,
  kIdPageNormalize = 1013,
  kIdPageChanges = 1016,
  kIdPageAutoRotate = 1116,
  kIdPageWidth = 1017,
  kIdPageHeight = 1020,
  kIdPageWidthUnit = 1021,
  kIdPageHeightUnit = 1022,
  kIdPageKeepAspect = 1023,
  kIdPageWidthLabel = 1018,
  kIdPageHeightLabel = 1019,
  kIdPageSwitchSides = 1024,
  kIdPageSmartCrop = 1025,
  kIdPageNotSmaller = 1027,
  kIdPageHeightPriority = 1028,
  kIdPageCanvas = 1113,
  kIdPageFormat = 1033,
  kIdPageFormatLabel = 1034,
  kIdPageJpegQuality = 1068,
};

// Menu commands. Several lie above 0x7FFF, which wx refuses as ids; the
// command table (command_ids.h) maps them.
enum CommandId : int {
  kCmdExit = 32772,
  kCmdAbout = 32778,
  kCmdContents = 32776,
  kCmdSendFeedback = 32787,
  kCmdOrder = 32788,
  kCmdCheckUpdates = 32791,
  kCmdDeals = 32816,
  kCmdTodayOffer = 32819,
  kCmdNewsletter = 32820,
  kCmdProducts = 32821,
  kCmdSupport = 32822,
  kCmdSendLog = 32995,
  kCmdSystemAbout = 16,  // the About item of the system menu
};

// The check box of the update and promotion dialogs: above 0x7FFF, so it
// goes through the command table too.
inline constexpr int kIdDontUpdateCheckBox = 123132;

// Private window messages (WM_APP is 0x8000, WM_USER 0x400).
inline constexpr uint32_t kWmApp = 0x8000;
inline constexpr uint32_t kWmUser = 0x400;
enum WindowMessageId : uint32_t {
  kMsgCreateHtmlPreview = kWmApp + 0x33,
  kMsgArchiveOpened = kWmApp + 0x34,  // wParam: 1 opened, 0 failed
  kMsgMessageChunk = kWmApp + 0x35,   // record: the rows of one pass
  kMsgMessageLoadDone = kWmApp + 0x36,
  kMsgPreviewLoaded = kWmApp + 0x37,  // record: the preview
  kMsgFolderCounts = kWmApp + 0x3C,   // wParam: 0 after a folder, 1 after the last
  kMsgCrashOffer = kWmApp + 0x42,
  kMsgDedupProgress = kWmApp + 0x4B,
  kMsgDedupDone = kWmApp + 0x4C,  // record: the run's result
  kMsgPictureLoaded = kWmApp + 0x103,
  kMsgAddPath = kWmUser + 0x21,      // sent: one path for the list
  kMsgCommandLine = kWmUser + 0x22,  // one quoted path
  // Our own: a path a second start of the program handed over, sent by the
  // hand-over server with the path as its record.
  kMsgHandoverPath = kWmApp + 0x50,
  // Our own: the folder scan thread walked its last queued folder.
  kMsgFolderScanDone = kWmApp + 0x51,
  // Our own: an online job ended (record: OnlineJobDone).
  kMsgOnlineJobDone = kWmApp + 0x52,
  // Our own: how far a run's stage has come; wParam the stage, lParam the
  // messages done in its low 32 bits and the stage's total in its high ones.
  kMsgDedupCount = kWmApp + 0x53,
};

// Timers of the main dialog.
inline constexpr int kLoadTimerId = 32513;
inline constexpr int kLoadTimerPeriodMs = 200;

}  // namespace window
