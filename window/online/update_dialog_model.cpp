/*
 * Turns the server's version text and the language's keyed texts into the update dialog's model,
 * and applies the check box's choice when the dialog closes. BuildUpdateDialogModel decides major
 * or minor from the version number, then chooses the texts, picture, button icon and check box
 * visibility from that one flag. FillUpdateText is used only for the major text.
 * FinishUpdateDialog writes the settings under the settings mutex, which the update thread also
 * takes.
 */
#include "window/online/update_dialog_model.h"

#include <mutex>

#include "app/settings.h"
#include "online/server_text.h"
#include "online/version_check.h"

namespace window {

// Scans left to right; a '%' at the very end, or one followed by any other character, is copied as
// it is. Example: format "v%s (%d%%)" with version "2.1" and discount "50" gives "v2.1 (50%)".
std::wstring FillUpdateText(const std::wstring& format, const std::wstring& version, const std::wstring& discount) {
  std::wstring out;
  out.reserve(format.size() + version.size());
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      const wchar_t next = format[i + 1];
      if (next == L's') {
        out += version;
        ++i;
        continue;
      }
      if (next == L'd') {
        out += discount;
        ++i;
        continue;
      }
      if (next == L'%') {
        out += L'%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

UpdateDialogModel BuildUpdateDialogModel(const std::wstring& serverVersion, const TextLookup& texts,
                                         bool onceMajorUpdate) {
  UpdateDialogModel m;
  m.major = online::IsMajorVersion(online::ReadVersionNumber(serverVersion));
  // The server's text stands inside the dialog's own sentences.
  const std::wstring version = online::IsolateServerText(serverVersion);
  m.caption = texts.Get(L"UPDATE");
  m.checkText = texts.Get(L"DONT_UPDATE");
  m.actionText = texts.Get(m.major ? L"ID_HELP_ORDERONLINE" : L"UPDATE");
  m.cancelText = texts.Get(L"IDCANCEL");
  m.direction = online::SentenceDirectionMark(texts.Get(L"UPDATE_INFO"));
  m.heading = m.direction + m.caption + L" - v" + version;
  // Only "%s" is replaced in the minor text; "%d" and "%%" keep their
  // characters there, as they always did.
  std::wstring message;
  const std::wstring info = texts.Get(L"UPDATE_INFO");
  for (size_t i = 0; i < info.size(); ++i) {
    if (info[i] == L'%' && i + 1 < info.size() && info[i + 1] == L's') {
      message += version;
      ++i;
    } else {
      message += info[i];
    }
  }
  // Only a major update appends the extra text, after one blank line, with '%d' filled by the
  // literal "50".
  if (m.major) message += L"\r\n\r\n" + FillUpdateText(texts.Get(L"MAJOR_UPDATE_INFO"), version, L"50");
  m.message = message;
  m.pictureIcon = m.major ? kIconMajorUpdate : kIconMinorUpdate;
  m.pictureSize = m.major ? 128 : 256;
  m.actionIcon = m.major ? kIconBuyNow : 0;
  // The check box is shown for every minor update; a major one shows it only when onceMajorUpdate
  // is set.
  m.checkVisible = !m.major || onceMajorUpdate;
  return m;
}

bool UpdateTextIsBlue(unsigned char red) { return red < 0x80; }

void FinishUpdateDialog(bool checkBoxSet, app::SettingsBase& settings) {
  // A clear check box returns before the lock is taken, so nothing is written or saved.
  if (!checkBoxSet) return;
  // The update thread reads the flag and saves too.
  const std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
  settings.disableUpdates = 1;
  settings.Save();
}

}  // namespace window
