/*
 * Fetches the current promotion from the promotion server, parses its "|"-separated reply into a
 * CPromo, keeps its picture in a private temporary folder, and records declined ids in the
 * settings' blockedPromos. Download runs the whole sequence: Reset when already loaded, Load to
 * fetch and parse, then DownloadPicture unless a file already sits at imagePath; only Download
 * sets loaded. IsBlocked and Block read and change the block list under the settings' recursive
 * mutex. ParsePromoId and PromoPictureExtension turn the server's id and picture address into the
 * parts of the local file name.
 */
#include "online/promo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwctype>
#include <mutex>
#include <vector>

#include "app/locale_manager.h"
#include "app/settings.h"
#include "online/http_client.h"
#include "online/links.h"
#include "online/text_fetch.h"
#include "online/transfer_limits.h"
#include "online/web_page.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace online {

namespace {

constexpr size_t kMaxReplyChars = 9999;
constexpr size_t kMaxExtensionChars = 8;

std::wstring Text(const wchar_t* key) { return app::GetLocaleManager()->GetString(key); }

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// write may store fewer bytes than asked, so the loop sends the rest; an interruption by a signal
// is retried, and any other error gives false.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Downloads `url` to `path` through a temporary file beside it, so that a
// broken transfer never leaves a file at `path`.
bool DownloadPicture(const std::wstring& url, const std::string& path) {
  // mkostemp replaces XXXXXX with a unique suffix and creates the file exclusively. The file sits
  // beside the target so that rename stays within one file system.
  std::string tempPath = path + ".part-XXXXXX";
  const int fd = mkostemp(tempPath.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool writeFailed = false;
  HttpLimits limits;
  limits.connectTimeoutMs = kPictureConnectMs;
  limits.stallTimeoutMs = kPictureStallMs;
  limits.totalTimeoutMs = kPictureDeadlineMs;
  limits.maxBodyBytes = kPictureMaxBytes;
  limits.maxRedirects = kPictureMaxRedirects;
  const HttpResult result =
      HttpGet(platform::WideToUtf8(url), TextFetchUserAgent(), limits, [fd, &writeFailed](std::string_view piece) {
        writeFailed = !WriteAll(fd, piece);
        return !writeFailed;
      });
  // fsync puts the bytes on disk before rename makes them visible under the final name.
  const bool complete = result.outcome == HttpOutcome::kDone && result.status >= 200 && result.status < 400 &&
                        !writeFailed && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (complete && closed && rename(tempPath.c_str(), path.c_str()) == 0) return true;
  unlink(tempPath.c_str());
  return false;
}

}  // namespace

CPromo::CPromo() : CPromo(app::theSettings) {}

CPromo::CPromo(app::SettingsBase& settings) : settings_(&settings) { Reset(); }

void CPromo::Reset() {
  htmlText = Text(L"WERECOMMENT");
  htmlText += Text(L"CLICKTODOWNLOAD");
  buttonText = Text(L"DOWNLODANDINSTALL");
  imageUrl.clear();
  imagePath.clear();
  linkUrl.clear();
  loaded = false;
  id = 0;
}

bool CPromo::Load() {
  const std::wstring reply = HttpGetText(PromoRequestUrl());
  if (reply.empty() || reply.size() > kMaxReplyChars || reply.find(L'|') == std::wstring::npos) return false;

  // The fields are the non-empty runs between "|".
  std::vector<std::wstring> fields;
  for (size_t start = 0; start < reply.size();) {
    const size_t end = std::min(reply.find(L'|', start), reply.size());
    // Empty runs are dropped: "|7||Hi|" gives the fields "7" and "Hi".
    if (end > start) fields.push_back(reply.substr(start, end - start));
    start = end + 1;
  }
  // Each of the five fields is stored as it is read; the first field that is
  // missing reads as empty, and the next one missing ends the reading.
  auto field = [&fields](size_t index, std::wstring& out) {
    // With four fields, index 4 equals the size, reads as an empty linkUrl, and Load succeeds;
    // with three fields, index 4 fails.
    if (index > fields.size()) return false;
    out = index < fields.size() ? fields[index] : std::wstring();
    return true;
  };
  std::wstring value;
  if (!field(0, value)) return false;
  // id is stored before the later fields are checked, so a failed Load can still change it.
  id = ParsePromoId(value);
  if (!field(1, value)) return false;
  if (!value.empty()) htmlText = value;
  if (!field(2, value)) return false;
  if (!value.empty()) buttonText = value;
  if (!field(3, imageUrl)) return false;
  if (!field(4, linkUrl)) return false;

  std::string folder = platform::PrivateTempFolder();
  if (folder.empty()) {
    imagePath.clear();  // nowhere private to keep the picture: Download fails
  } else {
    if (folder.back() != '/') folder += '/';
    // For example, id 42 and a picture ending in ".png" give "bxpromo42.png" in that folder.
    imagePath = platform::WidenPath(folder) + L"bxpromo" + std::to_wstring(id) + PromoPictureExtension(imageUrl);
  }
  return true;
}

bool CPromo::Download() {
  try {
    // Reset comes first so that texts of the previous promotion do not survive a reply that leaves
    // them empty.
    if (loaded) Reset();
    if (!Load() || imagePath.empty()) return false;
    const std::string path = platform::NarrowPath(imagePath);
    if (IsRegularFile(path)) {
      loaded = true;
      return true;
    }
    loaded = DownloadPicture(imageUrl, path);
    return loaded;
  } catch (...) {
    return false;
  }
}

bool CPromo::IsAvailable() {
  try {
    if (!loaded && !Load()) return false;
    return !IsBlocked();
  } catch (...) {
    return false;
  }
}

bool CPromo::IsBlocked() {
  // Load's result is ignored: after a failed fetch, whatever id the record holds is checked.
  if (!loaded) Load();
  std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
  for (int32_t blocked : settings_->blockedPromos) {
    // Slots are filled from the front, so the first 0 ends the used part; an id of 0 never counts
    // as blocked.
    if (blocked == 0) break;
    if (blocked == id) return true;
  }
  return false;
}

void CPromo::Block() {
  if (!loaded) return;
  {
    std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
    for (int32_t& slot : settings_->blockedPromos) {
      // Checked before the free slot, so an id found ahead of the first free slot is not stored
      // again; this return also skips deleting the file.
      if (slot == id) return;
      if (slot == 0) {
        slot = id;
        settings_->Save();
        break;
      }
    }
  }
  if (!imagePath.empty()) unlink(platform::NarrowPath(imagePath).c_str());
}

bool CPromo::OpenLink() const {
  const std::string link = platform::WideToUtf8(linkUrl);
  return IsHttpUrl(link) && OpenWebPage(linkUrl);
}

CPromo& GetGlobalPromo() {
  // Built once, on the first call; the language makes that initialisation happen only once, even
  // with concurrent first calls.
  static CPromo promo;
  return promo;
}

std::wstring PromoRequestUrl() {
  return PromoServerUrl() + L"/actions/promos.php?" + BuildLinkQuery(L"load_promo");
}

int32_t ParsePromoId(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Capping at INT32_MAX + 1 keeps long digit runs from overflowing int64 and still lets
    // "-2147483648" reach INT32_MIN exactly.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;  // saturated
  }
  if (negative) return value > INT32_MAX ? INT32_MIN : static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

std::wstring PromoPictureExtension(std::wstring_view imageUrl) {
  // The query and fragment are cut first, so "a.png?x=1.exe" gives ".png".
  std::wstring_view path = imageUrl.substr(0, imageUrl.find_first_of(L"?#"));
  const size_t scheme = path.find(L"://");
  if (scheme != std::wstring_view::npos) {
    const size_t slash = path.find(L'/', scheme + 3);
    path = slash == std::wstring_view::npos ? std::wstring_view() : path.substr(slash);
  }
  const size_t lastSlash = path.rfind(L'/');
  const std::wstring_view segment = lastSlash == std::wstring_view::npos ? path : path.substr(lastSlash + 1);
  const size_t dot = segment.rfind(L'.');
  if (dot == std::wstring_view::npos) return {};
  const std::wstring_view extension = segment.substr(dot + 1);
  // "x.tar.gz" gives ".gz", while "x." and "x.p-g" give nothing.
  if (extension.empty() || extension.size() > kMaxExtensionChars) return {};
  for (wchar_t c : extension) {
    const bool alnum = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
    if (!alnum) return {};
  }
  return L"." + std::wstring(extension);
}

}  // namespace online
