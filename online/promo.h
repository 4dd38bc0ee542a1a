// Promotions: the maker's promotion service offers one promotion at a time
// (an HTML text, a button caption, a picture and a link). `CPromo` fetches it,
// keeps the picture in the private temporary folder, and remembers the
// promotions the user declined in the settings' `blockedPromos`.
//
// A CPromo is used by one thread at a time: the update thread has its own,
// the user-interface thread the global one and those of its commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {
class SettingsBase;
}  // namespace app

namespace online {

class CPromo {
 public:
  // The defaults of Reset, with the process's settings record.
  CPromo();
  // The same, keeping blocked promotions in `settings` (which must outlive it).
  explicit CPromo(app::SettingsBase& settings);
  virtual ~CPromo() = default;
  CPromo(const CPromo&) = default;
  CPromo& operator=(const CPromo&) = default;

  // Default texts ("WERECOMMENT" and "CLICKTODOWNLOAD", "DOWNLODANDINSTALL"),
  // empty addresses and path, not loaded, id 0.
  void Reset();

  // Fetches the service's reply and reads it: id, HTML text, button caption,
  // picture address and link, separated by "|" (a run of "|" counts as one,
  // a leading one is skipped; an empty HTML text or caption keeps the
  // default). True when the reply held at least four fields. A reply that is
  // empty, longer than 9,999 characters or without "|" leaves the record as it
  // was and gives false; one with fewer than four fields gives false after the
  // fields before the missing one were stored. Does not set `loaded`. Throws
  // NetworkUnavailable when no HTTP client can be had.
  bool Load();

  // Loads the promotion (after a Reset when one was loaded already) and makes
  // sure its picture is on disk: a file already at `imagePath` is taken as it
  // is, else the picture is downloaded (http or https, at most 10 MiB, written
  // under a temporary name and renamed when complete). Returns the new
  // `loaded`; every failure is false.
  bool Download();

  // True when a promotion could be fetched and is not blocked. Fetches the
  // reply twice on a record that is not loaded (once here, once in
  // IsBlocked), so the block test uses the second reply's id.
  bool IsAvailable();

  // True when `id` is among the blocked promotions; loads first when the
  // record is not loaded.
  bool IsBlocked();

  // Records `id` as blocked in the first free of the 500 slots and saves the
  // settings, then deletes the picture file. Nothing happens when the record
  // is not loaded; an id already blocked leaves list and file alone; with
  // every slot taken by other ids nothing is stored, the file is still
  // deleted.
  void Block();

  // Opens `linkUrl` in the browser when it is an http or https address (the
  // server chose it, so nothing else is opened). True when it was opened.
  bool OpenLink() const;

  bool loaded = false;     // the picture file is present (set only by Download)
  int32_t id = 0;          // the promotion's id; 0 when none
  std::wstring htmlText;   // HTML fragment the dialog shows
  std::wstring buttonText; // caption of the dialog and of its download button
  std::wstring imageUrl;   // address of the picture
  std::wstring imagePath;  // local picture: private temporary folder, "bxpromo", id, extension
  std::wstring linkUrl;    // page the download button and the picture open

 private:
  app::SettingsBase* settings_;
};

// The process's promotion record, which the main window asks at start-up;
// built on first use.
CPromo& GetGlobalPromo();

// The promotion request: "<promotion server>/actions/promos.php?" and the
// link query for "load_promo".
std::wstring PromoRequestUrl();

// Reads a decimal integer as _wtoi does: leading white space, a sign, then
// digits up to the first other character; no digits give 0, and a value out
// of range gives INT32_MAX or INT32_MIN.
int32_t ParsePromoId(std::wstring_view text);

// The picture file's extension, taken from the path of `imageUrl` only (not
// its host, query or fragment): "." and the last segment's text after its
// last ".", when that is 1 to 8 ASCII letters or digits; else empty, so a
// server's address can never name a file outside the temporary folder.
std::wstring PromoPictureExtension(std::wstring_view imageUrl);

}  // namespace online
