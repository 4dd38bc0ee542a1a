#include "archive/content_id_dump.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "archive/internal/libpff_handles.h"
#include "archive/internal/mail_walk.h"
#include "archive/internal/property_readers.h"
#include "archive/internal/seh_guard.h"
#include "platform/format.h"

namespace tovrin {
namespace {

// Reading one message of the dump, and listing one folder's contents: a
// damaged archive can make libpff fault in either.
constexpr char kPlaceDumpMessage[] = "cid_dump_message";
constexpr char kPlaceDumpFolder[] = "cid_dump_folder";

constexpr uint32_t kEntryNativeBody = 0x1016;
constexpr uint32_t kEntryRtfInSync = 0x1009;
constexpr uint32_t kEntryAttachFlags = 0x3714;
constexpr uint32_t kEntryAttachRendering = 0x370B;
constexpr uint32_t kEntryAttachMethod = 0x3705;

constexpr size_t kMaxImgTags = 3;
constexpr size_t kImgTagBytes = 200;
constexpr size_t kCidContextBefore = 30;
constexpr size_t kCidContextBytes = 90;

// The lines of one message, printed only once the whole message was read, so
// that a fault halfway leaves no half-printed message.
std::string DescribeMessage(libpff_item_t* message, const std::string& html, int attachments) {
  const LibpffApi& api = GetLibpffApi();
  std::string out;
  const std::string subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  size_t htmlSize = 0;
  size_t plainSize = 0;
  if (!LibpffCall(api.libpff_message_get_html_body_size, message, &htmlSize)) htmlSize = 0;
  if (!LibpffCall(api.libpff_message_get_plain_text_body_size, message, &plainSize)) plainSize = 0;
  out += platform::FormatText("--- MSG: %.55s\n", subject.c_str());
  out += platform::FormatText(
      "    body: html=%zu plain=%zu | nativeBody(0x1016)=%lld codepage(0x3FDE)=%lld hasRtf(0x1009)=%lld nAtt=%d\n",
      htmlSize, plainSize, static_cast<long long>(ReadEntry32(message, kEntryNativeBody)),
      static_cast<long long>(ReadEntry32(message, kEntryInternetCodepage)),
      static_cast<long long>(ReadEntry32(message, kEntryRtfInSync)), attachments);

  size_t from = 0;
  for (size_t shown = 0; shown < kMaxImgTags; ++shown) {
    const size_t start = html.find("<img", from);
    if (start == std::string::npos) break;
    const size_t close = html.find('>', start);
    const size_t end = close == std::string::npos ? start + kImgTagBytes : close + 1;
    const std::string tag = html.substr(start, std::min(end, html.size()) - start).substr(0, kImgTagBytes);
    out += platform::FormatText("    IMG: %s\n", tag.c_str());
    from = close == std::string::npos ? start + 4 : close + 1;
  }

  const size_t cid = html.find("cid:");
  if (cid != std::string::npos) {
    const size_t begin = cid > kCidContextBefore ? cid - kCidContextBefore : 0;
    out += platform::FormatText("    CID-CTX: ...%s...\n", html.substr(begin, kCidContextBytes).c_str());
  }

  if (api.libpff_message_get_attachment != nullptr) {
    for (int i = 0; i < attachments; ++i) {
      const LibpffItem attachment = FetchOf(api.libpff_message_get_attachment, message, i);
      if (!attachment) continue;
      const std::string contentId = ReadPropertyText(attachment.get(), kEntryAttachContentId);
      const std::string mime = ReadPropertyText(attachment.get(), kEntryAttachMimeTag);
      const bool match = !contentId.empty() && html.find("cid:" + contentId) != std::string::npos;
      uint64_t dataSize = 0;
      if (!LibpffCall(api.libpff_attachment_get_data_size, attachment.get(), &dataSize)) dataSize = 0;
      out += platform::FormatText(
          "    att[%d] MATCH=%d dataBytes=%llu cid=[%s] mime=%s flags=%lld render=%lld method=%lld\n", i,
          match ? 1 : 0, static_cast<unsigned long long>(dataSize), contentId.c_str(), mime.c_str(),
          static_cast<long long>(ReadEntry32(attachment.get(), kEntryAttachFlags)),
          static_cast<long long>(ReadEntry32(attachment.get(), kEntryAttachRendering)),
          static_cast<long long>(ReadEntry32(attachment.get(), kEntryAttachMethod)));
    }
  }
  return out;
}

// The walk's state: the dumped count against the caller's maximum, and the
// guard that keeps a damaged tree's loops and endless chains finite (a folder
// whose identifier is on the path, or below kMaxFolderDepth levels, is left
// out, and so is a folder listed a second time elsewhere, whose messages were
// dumped already).
struct DumpWalk {
  int32_t count = 0;
  int32_t maximum = 0;
  FolderTreeBounds bounds;
};

// One message: dumped (its lines printed, the count raised) when it refers to
// or carries inline parts.
void DumpMessage(libpff_item_t* folder, int index, DumpWalk& walk) {
  const LibpffApi& api = GetLibpffApi();
  std::string lines;
  LibpffItem message;
  auto read = [&] {
    message = FetchOf(api.libpff_folder_get_sub_message, folder, index);
    uint8_t type = 0;
    if (!message || !ReadItemType(message.get(), type) || !IsEmailItemType(type)) return;
    const int attachments =
        api.libpff_message_get_number_of_attachments != nullptr
            ? CountOf(api.libpff_message_get_number_of_attachments, message.get())
            : 0;
    bool anyContentId = false;
    if (api.libpff_message_get_number_of_attachments != nullptr && api.libpff_message_get_attachment != nullptr) {
      for (int i = 0; i < attachments && !anyContentId; ++i) {
        const LibpffItem attachment = FetchOf(api.libpff_message_get_attachment, message.get(), i);
        if (attachment && !ReadPropertyText(attachment.get(), kEntryAttachContentId).empty()) anyContentId = true;
      }
    }
    const std::string html =
        ReadBodyText(api.libpff_message_get_html_body_size, api.libpff_message_get_html_body, message.get());
    if (!anyContentId && html.find("cid:") == std::string::npos) return;
    lines = DescribeMessage(message.get(), html, attachments);
  };
  if (!RunGuardedStep(kPlaceDumpMessage, read)) {
    message.release();  // libpff just faulted on it: not touched again
    return;
  }
  if (lines.empty()) return;
  std::fputs(lines.c_str(), stdout);
  ++walk.count;
}

void DumpFolderContentIds(libpff_item_t* folder, DumpWalk& walk) {
  const LibpffApi& api = GetLibpffApi();
  if (walk.count >= walk.maximum) return;
  const FolderVisit visit = walk.bounds.Enter(ReadItemIdentifier(folder));
  if (visit == FolderVisit::kLoop || visit == FolderVisit::kTooDeep) return;
  if (visit == FolderVisit::kWalk) {
    int messages = 0;
    int subFolders = 0;
    auto counts = [&] {
      messages = CountOf(api.libpff_folder_get_number_of_sub_messages, folder);
      subFolders = CountOf(api.libpff_folder_get_number_of_sub_folders, folder);
    };
    if (RunGuardedStep(kPlaceDumpFolder, counts)) {
      for (int i = 0; i < messages && walk.count < walk.maximum; ++i) DumpMessage(folder, i, walk);
      for (int i = 0; i < subFolders && walk.count < walk.maximum; ++i) {
        LibpffItem sub;
        auto fetch = [&] { sub = FetchOf(api.libpff_folder_get_sub_folder, folder, i); };
        if (!RunGuardedStep(kPlaceDumpFolder, fetch)) {
          sub.release();
          continue;
        }
        if (sub) DumpFolderContentIds(sub.get(), walk);
      }
    }
  }
  walk.bounds.Leave();
}

}  // namespace

int64_t ReadEntry32(libpff_item_t* item, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_item_get_entry_value_32bit == nullptr) return -2;
  uint32_t value = 0;
  if (LibpffResult(api.libpff_item_get_entry_value_32bit, item, 0, entryType, &value, static_cast<uint8_t>(0)) != 1) {
    return -1;
  }
  return static_cast<int64_t>(value);
}

void DumpContentIdMessages(const wchar_t* path, int32_t maximum) {
  std::wstring loaded;
  std::string error;
  if (!LoadLibpff(loaded, error)) {
    std::printf("libpff load failed: %s\n", error.c_str());
    std::fflush(stdout);
    return;
  }
  const LibpffApi& api = GetLibpffApi();
  LibpffFile file;
  if (!file.Initialize()) {
    std::printf("file_initialize failed\n");
    std::fflush(stdout);
    return;
  }
  if (path == nullptr || !file.Open(path)) {
    std::printf("open failed\n");
    std::fflush(stdout);
    return;
  }
  const LibpffItem root = LibpffFetch(api.libpff_file_get_root_folder, file.get());
  if (!root) {
    std::printf("no root\n");
    std::fflush(stdout);
    return;
  }
  DumpWalk walk;
  walk.maximum = maximum;
  DumpFolderContentIds(root.get(), walk);
  std::printf("=== dumped %d message(s) with cid ===\n", walk.count);
  std::fflush(stdout);
}

}  // namespace tovrin
