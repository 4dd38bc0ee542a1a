#include "archive/content_id_dump.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "archive/walk/mail_walk.h"
#include "archive/source/seh_guard.h"
#include "archive/walk/source_readers.h"
#include "archive/pst_archive.h"
#include "archive/source/engine_source.h"
#include "archive/source/fallback_source.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/path_text.h"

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

// The body's size as the report gives it: the text and its terminator, 0
// when there is none.
size_t BodySize(SourceItem& message, Got (SourceItem::*body)(std::string&)) {
  std::string text;
  if ((message.*body)(text) != Got::kValue || text.empty()) return 0;
  return text.size() + 1;
}

// The lines of one message, printed only once the whole message was read, so
// that a fault halfway leaves no half-printed message.
std::string DescribeMessage(SourceItem& message, const std::string& html, int attachments) {
  std::string out;
  const std::string subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  const size_t htmlSize = BodySize(message, &SourceItem::HtmlBody);
  const size_t plainSize = BodySize(message, &SourceItem::PlainBody);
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

  for (int i = 0; i < attachments; ++i) {
    const SourceItemPtr attachment = AttachmentOf(message, i);
    if (!attachment) continue;
    const std::string contentId = ReadPropertyText(*attachment, kEntryAttachContentId);
    const std::string mime = ReadPropertyText(*attachment, kEntryAttachMimeTag);
    const bool match = !contentId.empty() && html.find("cid:" + contentId) != std::string::npos;
    uint64_t dataSize = 0;
    if (attachment->DataSize(dataSize) != Got::kValue) dataSize = 0;
    out += platform::FormatText(
        "    att[%d] MATCH=%d dataBytes=%llu cid=[%s] mime=%s flags=%lld render=%lld method=%lld\n", i,
        match ? 1 : 0, static_cast<unsigned long long>(dataSize), contentId.c_str(), mime.c_str(),
        static_cast<long long>(ReadEntry32(*attachment, kEntryAttachFlags)),
        static_cast<long long>(ReadEntry32(*attachment, kEntryAttachRendering)),
        static_cast<long long>(ReadEntry32(*attachment, kEntryAttachMethod)));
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
void DumpMessage(SourceItem& folder, int index, DumpWalk& walk) {
  std::string lines;
  SourceItemPtr message;
  auto read = [&] {
    message = ChildOf(folder, SourceItem::List::kMessages, index);
    uint8_t type = 0;
    if (!message || !ReadItemType(*message, type) || !IsEmailItemType(type)) return;
    const int attachments = AttachmentCountOf(*message);
    bool anyContentId = false;
    for (int i = 0; i < attachments && !anyContentId; ++i) {
      const SourceItemPtr attachment = AttachmentOf(*message, i);
      if (attachment && !ReadPropertyText(*attachment, kEntryAttachContentId).empty()) {
        anyContentId = true;
      }
    }
    const std::string html = ReadHtmlBodyStored(*message);
    if (!anyContentId && html.find("cid:") == std::string::npos) return;
    lines = DescribeMessage(*message, html, attachments);
  };
  if (!RunGuardedStep(kPlaceDumpMessage, read)) {
    message.release();  // the read just faulted on it: not touched again
    return;
  }
  if (lines.empty()) return;
  std::fputs(lines.c_str(), stdout);
  ++walk.count;
}

void DumpFolderContentIds(SourceItem& folder, DumpWalk& walk) {
  if (walk.count >= walk.maximum) return;
  const FolderVisit visit = walk.bounds.Enter(ReadItemIdentifier(folder));
  if (visit == FolderVisit::kLoop || visit == FolderVisit::kTooDeep) return;
  if (visit == FolderVisit::kWalk) {
    int messages = 0;
    int subFolders = 0;
    auto counts = [&] {
      messages = CountOf(folder, SourceItem::List::kMessages);
      subFolders = CountOf(folder, SourceItem::List::kSubFolders);
    };
    if (RunGuardedStep(kPlaceDumpFolder, counts)) {
      for (int i = 0; i < messages && walk.count < walk.maximum; ++i) DumpMessage(folder, i, walk);
      for (int i = 0; i < subFolders && walk.count < walk.maximum; ++i) {
        SourceItemPtr sub;
        auto fetch = [&] { sub = ChildOf(folder, SourceItem::List::kSubFolders, i); };
        if (!RunGuardedStep(kPlaceDumpFolder, fetch)) {
          sub.release();
          continue;
        }
        if (sub) DumpFolderContentIds(*sub, walk);
      }
    }
  }
  walk.bounds.Leave();
}

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int64_t ReadEntry32(SourceItem& item, uint32_t entryType) {
  uint32_t value = 0;
  if (item.Value32(0, entryType, value) != Got::kValue) return -1;
  return static_cast<int64_t>(value);
}

void DumpContentIdMessages(const wchar_t* path, int32_t maximum) {
  OpenedSource opened = path == nullptr ? OpenedSource(platform::Fail(std::string()))
                                        : OpenEngineSource(platform::NarrowPath(path));
  if (!opened) {
    const std::string& error = opened.error();
    // The lines a libpff open gave, where the source's error says the same.
    if (error == kNeedsLibpff) {
      PrintLine(platform::FormatText("libpff load failed: %s\n", error.c_str()));
    } else if (error == kErrInitializeFailed) {
      PrintLine("file_initialize failed\n");
    } else {
      PrintLine("open failed\n");
    }
    return;
  }
  const ArchiveSourcePtr source = std::move(opened).value();
  SourceItemPtr root;
  if (source->RootFolder(root) != Got::kValue || !root) {
    PrintLine("no root\n");
    return;
  }
  DumpWalk walk;
  walk.maximum = maximum;
  DumpFolderContentIds(*root, walk);
  PrintLine(platform::FormatText("=== dumped %d message(s) with cid ===\n", walk.count));
}

}  // namespace tovrin
