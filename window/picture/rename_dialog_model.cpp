/*
 * Moves the rename options between the settings and the dialog's fields: Open reads the flags,
 * texts and case choice, and Ok writes them back.
 */
#include "window/picture/rename_dialog_model.h"

namespace window {

void RenameDialogModel::Open(const app::SettingsOptions& s, const TextLookup& texts) {
  usePrefix = s.usePrefix != 0;
  useSuffix = s.useSuffix != 0;
  prefix = s.prefix;
  suffix = s.suffix;
  nameCase.Clear();
  // The stored case number indexes this list, so the keys must stay in this order.
  for (const wchar_t* key : {L"OLDCASE", L"LOWERCASE", L"UPPERCASE"}) nameCase.Add(texts.Get(key));
  nameCase.Select(s.nameCase);
}

void RenameDialogModel::Ok(app::SettingsOptions& s) const {
  s.suffix = suffix.substr(0, kMaxAffix);
  s.prefix = prefix.substr(0, kMaxAffix);
  s.nameCase = nameCase.selection;
  s.usePrefix = usePrefix ? 1 : 0;
  s.useSuffix = useSuffix ? 1 : 0;
}

}  // namespace window
