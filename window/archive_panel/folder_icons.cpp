/*
 * Chooses a folder's icon from its name by table lookup. FolderNameKey turns any name into a
 * comparison key by dropping outer white space and lower-casing it. On its first call,
 * FolderIconIndex builds one hash map from the keys of the root names and of every well-known name
 * to an icon, then looks up the key of the name it was asked about. Root names go in before the
 * groups, and the map keeps the first entry of a key, so a root name always gives the plain icon
 * and an earlier group beats a later one.
 */
#include "window/archive_panel/folder_icons.h"

#include <cwctype>
#include <initializer_list>
#include <locale>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace window {

namespace {

// Names of the top of an archive's tree: they look like folders of mail but
// are the store's own roots.
constexpr std::wstring_view kRootNames[] = {
    L"IPM_SUBTREE", L"NON_IPM_SUBTREE", L"Top of Personal Folders", L"Top of Outlook data file",
    L"Personal Folders", L"Outlook Data File", L"Root - Mailbox", L"Root - Public", L"Root - Public Folders",
    L"Root", L"Mailbox", L"Public Folders", L"Корень", L"Корень - Общие", L"Корень - Почтовый ящик",
    L"Личные папки", L"Файл данных Outlook", L"Общие папки", L"Почтовый ящик", L"Persönliche Ordner",
    L"Öffentliche Ordner", L"Dossiers personnels", L"Dossiers publics", L"Carpetas personales",
    L"Carpetas públicas", L"Cartelle personali", L"Cartelle pubbliche", L"Pastas particulares",
    L"Pastas públicas", L"Persoonlijke mappen", L"Openbare mappen", L"Foldery osobiste", L"Foldery publiczne",
    L"Kişisel Klasörler", L"Ortak Klasörler",
};

// One language's names for one well-known folder, all sharing one icon; these lists are never
// searched directly but folded into FolderIconIndex's map.
struct NameGroup {
  int icon;
  // Case and outer white space here do not matter, since each name passes through FolderNameKey
  // before use.
  std::initializer_list<std::wstring_view> names;
};

// Well-known folders per language, in the order they are searched.
const std::vector<NameGroup>& WellKnownGroups() {
  // Built on first call and kept for the process's life. The groups run Inbox, Sent, Deleted,
  // Drafts, Junk, with one group per language, and a name may sit in several groups: Entrada twice
  // under the inbox, Enviados twice under sent, and Spam in most junk groups. Each repeat carries
  // the same icon, so keeping the first changes nothing for them. Spellings that differ only in
  // case, such as Postvak IN and Postvak in, fold to one key.
  static const std::vector<NameGroup> groups = {
      // Inbox
      {kIconInbox, {L"Inbox", L"In Box", L"Incoming"}},
      {kIconInbox, {L"Входящие", L"Папка входящих"}},
      {kIconInbox, {L"Вхідні"}},
      {kIconInbox, {L"Posteingang", L"Eingang"}},
      {kIconInbox, {L"Postvak IN", L"Postvak in"}},
      {kIconInbox, {L"Boîte de réception", L"Réception"}},
      {kIconInbox, {L"Bandeja de entrada", L"Entrada", L"Recibidos"}},
      {kIconInbox, {L"Posta in arrivo", L"In arrivo"}},
      {kIconInbox, {L"Caixa de entrada", L"Entrada"}},
      {kIconInbox, {L"Skrzynka odbiorcza", L"Odebrane"}},
      {kIconInbox, {L"Gelen Kutusu", L"Gelen"}},
      {kIconInbox, {L"Inkorgen", L"Inkorg"}},
      {kIconInbox, {L"Beérkezett üzenetek", L"Bejövő üzenetek"}},
      {kIconInbox, {L"Mesaje primite", L"Primite"}},
      {kIconInbox, {L"收件箱", L"收件匣"}},
      {kIconInbox, {L"علبة الوارد", L"البريد الوارد"}},
      {kIconInbox, {L"صندوق ورودی"}},
      // Sent
      {kIconSent, {L"Sent Items", L"Sent", L"Sent Mail", L"Sent Messages", L"Outbox"}},
      {kIconSent, {L"Отправленные", L"Отправленные элементы", L"Исходящие"}},
      {kIconSent, {L"Надіслані", L"Надіслані елементи", L"Вихідні"}},
      {kIconSent, {L"Gesendete Elemente", L"Gesendete Objekte", L"Gesendet", L"Postausgang"}},
      {kIconSent, {L"Verzonden items", L"Verzonden", L"Postvak UIT", L"Postvak uit"}},
      {kIconSent, {L"Éléments envoyés", L"Messages envoyés", L"Envoyés", L"Boîte d'envoi"}},
      {kIconSent, {L"Elementos enviados", L"Enviados", L"Correo enviado", L"Bandeja de salida"}},
      {kIconSent, {L"Posta inviata", L"Elementi inviati", L"Inviati", L"Posta in uscita"}},
      {kIconSent, {L"Itens enviados", L"Enviados", L"Correio enviado", L"Caixa de saída"}},
      {kIconSent, {L"Elementy wysłane", L"Wysłane", L"Skrzynka nadawcza"}},
      {kIconSent, {L"Gönderilmiş Öğeler", L"Gönderilenler", L"Giden Kutusu"}},
      {kIconSent, {L"Skickat", L"Skickade objekt", L"Utkorgen", L"Utkorg"}},
      {kIconSent, {L"Elküldött elemek", L"Elküldöttek", L"Postázandó üzenetek"}},
      {kIconSent, {L"Elemente trimise", L"Mesaje trimise", L"Trimise"}},
      {kIconSent, {L"已发送邮件", L"已发送", L"发件箱"}},
      {kIconSent, {L"العناصر المرسلة", L"البريد المرسل", L"علبة الصادر"}},
      {kIconSent, {L"ارسال شده", L"صندوق خروجی"}},
      // Deleted
      {kIconDeleted, {L"Deleted Items", L"Deleted Messages", L"Deleted", L"Trash", L"Bin", L"Recycle Bin"}},
      {kIconDeleted, {L"Удаленные", L"Удалённые", L"Удаленные элементы", L"Удалённые элементы", L"Корзина"}},
      {kIconDeleted, {L"Видалені", L"Видалені елементи", L"Кошик"}},
      {kIconDeleted, {L"Gelöschte Elemente", L"Gelöschte Objekte", L"Gelöscht", L"Papierkorb"}},
      {kIconDeleted, {L"Verwijderde items", L"Verwijderd", L"Prullenbak"}},
      {kIconDeleted, {L"Éléments supprimés", L"Messages supprimés", L"Supprimés", L"Corbeille"}},
      {kIconDeleted, {L"Elementos eliminados", L"Eliminados", L"Papelera"}},
      {kIconDeleted, {L"Posta eliminata", L"Elementi eliminati", L"Eliminati", L"Cestino"}},
      {kIconDeleted, {L"Itens excluídos", L"Itens eliminados", L"Excluídos", L"Lixeira", L"Lixo"}},
      {kIconDeleted, {L"Elementy usunięte", L"Usunięte", L"Kosz"}},
      {kIconDeleted, {L"Silinmiş Öğeler", L"Silinenler", L"Çöp Kutusu"}},
      {kIconDeleted, {L"Borttaget", L"Borttagna objekt", L"Papperskorgen", L"Papperskorg"}},
      {kIconDeleted, {L"Törölt elemek", L"Töröltek", L"Kuka"}},
      {kIconDeleted, {L"Elemente șterse", L"Mesaje șterse", L"Șterse", L"Coș de gunoi"}},
      {kIconDeleted, {L"已删除邮件", L"已删除", L"垃圾桶", L"回收站"}},
      {kIconDeleted, {L"العناصر المحذوفة", L"المحذوفات", L"المهملات"}},
      {kIconDeleted, {L"حذف شده", L"زباله\u200Cدان"}},
      // Drafts
      {kIconDrafts, {L"Drafts", L"Draft"}},
      {kIconDrafts, {L"Черновики", L"Черновик"}},
      {kIconDrafts, {L"Чернетки"}},
      {kIconDrafts, {L"Entwürfe", L"Entwurf"}},
      {kIconDrafts, {L"Concepten", L"Concept"}},
      {kIconDrafts, {L"Brouillons", L"Brouillon"}},
      {kIconDrafts, {L"Borradores", L"Borrador"}},
      {kIconDrafts, {L"Bozze", L"Bozza"}},
      {kIconDrafts, {L"Rascunhos", L"Rascunho"}},
      {kIconDrafts, {L"Wersje robocze", L"Kopie robocze", L"Szkice"}},
      {kIconDrafts, {L"Taslaklar", L"Taslak"}},
      {kIconDrafts, {L"Utkast"}},
      {kIconDrafts, {L"Piszkozatok", L"Piszkozat"}},
      {kIconDrafts, {L"Ciorne", L"Schițe"}},
      {kIconDrafts, {L"草稿", L"草稿箱"}},
      {kIconDrafts, {L"المسودات", L"مسودات"}},
      {kIconDrafts, {L"پیش\u200Cنویس\u200Cها", L"پیش\u200Cنویس"}},
      // Junk
      {kIconJunk, {L"Junk E-mail", L"Junk Email", L"Junk E-Mail", L"Junk Mail", L"Junk", L"Spam", L"Bulk Mail",
                   L"Bulk"}},
      {kIconJunk, {L"Нежелательная почта", L"Спам"}},
      {kIconJunk, {L"Небажана пошта", L"Спам"}},
      {kIconJunk, {L"Junk-E-Mail", L"Junk-Email", L"Werbung", L"Spam"}},
      {kIconJunk, {L"Ongewenste e-mail", L"Ongewenste E-mail", L"Ongewenst", L"Spam"}},
      {kIconJunk, {L"Courrier indésirable", L"Indésirables", L"Pourriel", L"Spam"}},
      {kIconJunk, {L"Correo no deseado", L"Correo electrónico no deseado", L"No deseado", L"Spam"}},
      {kIconJunk, {L"Posta indesiderata", L"Indesiderata", L"Spam"}},
      {kIconJunk, {L"Lixo eletrônico", L"Lixo eletrónico", L"Correio electrónico não solicitado", L"Spam"}},
      {kIconJunk, {L"Wiadomości-śmieci", L"Wiadomosci-smieci", L"Niechciane", L"Spam"}},
      {kIconJunk, {L"Gereksiz E-posta", L"İstenmeyen E-posta", L"İstenmeyen", L"Spam"}},
      {kIconJunk, {L"Skräppost", L"Spam"}},
      {kIconJunk, {L"Levélszemét", L"Spam"}},
      {kIconJunk, {L"Mesaje nedorite", L"Nedorite", L"Spam"}},
      {kIconJunk, {L"垃圾邮件"}},
      {kIconJunk, {L"البريد غير الهام", L"بريد غير مرغوب"}},
      {kIconJunk, {L"هرزنامه"}},
  };
  return groups;
}

}  // namespace

// The table's names and the names being looked up both go through here, so a change to this rule
// changes both sides of the comparison alike.
std::wstring FolderNameKey(const std::wstring& name) {
  // Trims by moving two indices inward, so the name is copied only once; white space is judged by
  // iswspace under the global C locale. An empty or all-space name gives an empty key, which
  // matches no table entry.
  size_t begin = 0;
  size_t end = name.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(name[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(name[end - 1]))) --end;
  // Inner white space is kept: "Sent  Items" with two spaces gives a key that matches no entry.
  std::wstring key = name.substr(begin, end - begin);
  // Lower-casing through the C library needs a locale that knows the letters
  // beyond ASCII; towlower under the "C" locale would leave "Входящие" as it is.
  static const std::locale kUtf8 = [] {
    // Runs once; the std::locale constructor throws std::runtime_error when the system has no
    // locale of that name.
    try {
      return std::locale("C.UTF-8");
    } catch (...) {
      // Falling back to the classic locale means the function still returns a key instead of
      // throwing.
      return std::locale::classic();
    }
  }();
  // std::ctype<wchar_t> is a standard facet that every locale holds, so use_facet does not throw
  // here.
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(kUtf8);
  // Lowered one wchar_t at a time; for example "  Inbox " trimmed to "Inbox" becomes "inbox".
  for (wchar_t& c : key) c = ctype.tolower(c);
  return key;
}

int FolderIconIndex(const std::wstring& name) {
  // The tables in comparison form, built once: a root name maps to the plain
  // icon before any group is consulted, and within the groups the first one
  // holding a name keeps it.
  static const std::unordered_map<std::wstring, int> kIcons = [] {
    // Filled inside a lambda so the map is complete before anyone can see it; a static local is
    // initialised once, even when several threads call first.
    std::unordered_map<std::wstring, int> icons;
    // Root names go in first, and emplace does nothing for a key already present, so no group name
    // can take a root name's place.
    for (std::wstring_view root : kRootNames) icons.emplace(FolderNameKey(std::wstring(root)), kIconPlain);
    for (const NameGroup& group : WellKnownGroups()) {
      // For a key repeated among the groups, the entry from the earlier group stays.
      for (std::wstring_view known : group.names) icons.emplace(FolderNameKey(std::wstring(known)), group.icon);
    }
    return icons;
  }();
  // The name gets the same trimming and lowering as the table keys: " INBOX " gives "inbox" and so
  // kIconInbox, while IPM_SUBTREE gives kIconPlain from the root list.
  const auto it = kIcons.find(FolderNameKey(name));
  // A name in neither list gets the plain icon, and so does an empty one.
  return it == kIcons.end() ? kIconPlain : it->second;
}

}  // namespace window
