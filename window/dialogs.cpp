/*
 * Builds the main window's two small modal wxWidgets dialogs: the About box and the language
 * choice of the options dialog. Both take their captions from a TextLookup. The options dialog
 * also reads the locale manager and the shared settings object. Only when the user confirms with
 * OK does it apply the chosen language, call back so the window can re-apply its texts, and save
 * the settings.
 */
#include "window/dialogs.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/locale_manager.h"
#include "app/settings.h"
#include "window/accessibility.h"
#include "window/dialog_texts.h"
#include "window/ids.h"
#include "window/options_language.h"
#include "window/wx_support.h"

namespace window {

void ShowAboutBox(wxWindow* parent, const TextLookup& texts) {
  // The dialog lives on the stack, so wxWidgets destroys the child controls and the sizer it was
  // given when the function returns after ShowModal.
  wxDialog dialog(parent, wxID_ANY, "About " + ToWx(texts.Get(L"APP_NAME")));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&dialog, kIdAboutVersion, ToWx(NameAndVersionLine(texts))), 0, wxALL, 12);
  sizer->Add(new wxStaticText(&dialog, kIdAboutCopyright, ToWx(texts.Get(L"MSG_COPYRIGHT"))), 0,
             wxLEFT | wxRIGHT, 12);
  sizer->Add(new wxStaticText(&dialog, kIdAboutCopyright2, ToWx(texts.Get(L"MSG_COPYRIGHT2"))), 0, wxALL, 12);
  sizer->Add(dialog.CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_RIGHT, 8);
  dialog.SetSizerAndFit(sizer);
  dialog.CentreOnParent();
  dialog.ShowModal();
}

void ShowOptionsDialog(wxWindow* parent, const TextLookup& texts, const std::function<void()>& updateCaption) {
  app::LocaleManager& manager = *app::GetLocaleManager();
  // The listing is taken once, before the dialog is built, and the same LanguageChoice is passed
  // back to ApplyLanguageChoice. The list's indices must therefore follow the order of its names.
  const LanguageChoice choice = ListLanguages(manager, app::theSettings.Locale);

  // Not yet: the codec, resolution and resampling choices of the picture
  // side's options dialog; this is its language choice.
  wxDialog dialog(parent, wxID_ANY, ToWx(texts.Get(L"IDC_OPTIONS")));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* label = new wxStaticText(&dialog, 1027, ToWx(texts.Get(L"STATIC_LANGUAGE")));
  auto* list = new wxChoice(&dialog, 1026);
  for (const std::wstring& name : choice.names) list->Append(ToWx(name));
  list->SetSelection(choice.current);
  // The accessible name comes through English(), not Get() as the label's text does.
  SetAccessibleName(list, ToWx(texts.English(L"STATIC_LANGUAGE")));
  row->Add(label, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 8);
  row->Add(list, 1, wxEXPAND);
  sizer->Add(row, 0, wxEXPAND | wxALL, 12);
  auto* buttons = new wxStdDialogButtonSizer();
  buttons->AddButton(new wxButton(&dialog, wxID_OK, "OK"));
  buttons->AddButton(new wxButton(&dialog, wxID_CANCEL, ToWx(texts.Get(L"IDCANCEL"))));
  buttons->Realize();
  sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 8);
  dialog.SetSizerAndFit(sizer);
  dialog.SetMinSize(wxSize(360, -1));
  dialog.CentreOnParent();
  // Cancel or closing the dialog applies nothing and saves nothing.
  if (dialog.ShowModal() != wxID_OK) return;
  ApplyLanguageChoice(manager, choice, list->GetSelection(), app::theSettings, updateCaption);
  app::theSettings.Save();
}

}  // namespace window
