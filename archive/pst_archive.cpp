#include "archive/pst_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "archive/engine_log.h"
#include "archive/engine_utils.h"
#include "archive/message_rows.h"
#include "archive/property_readers.h"
#include "platform/format.h"
#include "platform/known_folders.h"

namespace tovrin {
namespace {

// Guard places of this file.
constexpr char kPlaceTreeWalk[] = "tree_walk";
constexpr char kPlaceFolderCount[] = "folder_count";
constexpr char kPlaceFileOpen[] = "file_open";
constexpr char kPlaceMessageCount[] = "message_count";

constexpr char kEventTree[] = "tree";
constexpr char kEventResolveByNid[] = "resolve_by_nid";
constexpr char kEventResolveFail[] = "tov_resolve_fail";
constexpr wchar_t kNamelessFolder[] = L"(folder)";

// The prewarm's read size: large sequential reads, once through the file.
constexpr size_t kPrewarmChunk = 1048576;

uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool PathExists(const std::wstring& path) {
  struct stat st {};
  return stat(WideToUtf8(path).c_str(), &st) == 0;
}

// Reads the whole file once so that libpff's scattered reads that follow hit
// the system's file cache. The elapsed milliseconds; 0 when it does not open.
uint64_t PrewarmFile(const std::wstring& path) {
  const uint64_t start = TickMs();
  const int fd = open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(kPrewarmChunk, 0);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
  return TickMs() - start;
}

// Appends the open timings to bx_pst_open.log in the temporary folder and to
// standard error (the debugger output of this platform). A file that cannot be
// opened loses the line.
void WriteOpenTimings(uint64_t prewarmMs, uint64_t openMs, uint64_t treeMs, size_t folderCount, bool lazy) {
  const auto pre = static_cast<unsigned long long>(prewarmMs);
  const auto opn = static_cast<unsigned long long>(openMs);
  const auto tree = static_cast<unsigned long long>(treeMs);
  const std::string temp = platform::PrivateTempFolder();
  if (!temp.empty()) {
    const std::string line =
        platform::FormatText("prewarm=%llums file_open=%llums LoadTree=%llums folders=%zu lazy=%d\n", pre, opn, tree,
                             folderCount, lazy ? 1 : 0);
    const std::string file = temp + "/" + kOpenTimingsFileName;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const ssize_t written = write(fd, line.data(), line.size());
      (void)written;  // a lost timings line is of no consequence
      close(fd);
    }
  }
  char debug[192] = {};
  std::snprintf(debug, sizeof debug, "[PST] prewarm=%llums file_open=%llums LoadTree=%llums folders=%zu lazy=%d\n", pre,
                opn, tree, folderCount, lazy ? 1 : 0);
  std::fputs(debug, stderr);
}

// The folder's UTF-8 name without trailing NUL characters; empty when it has
// none or it cannot be read.
std::string ReadFolderName(libpff_item_t* folder) {
  const LibpffApi& api = GetLibpffApi();
  size_t size = 0;
  libpff_error_t* error = nullptr;
  const int sized = api.libpff_folder_get_utf8_name_size(folder, &size, &error);
  ReleaseLibpffError(&error);
  if (sized != 1 || size == 0) return {};
  std::string name(size, '\0');
  const int read = api.libpff_folder_get_utf8_name(folder, reinterpret_cast<uint8_t*>(name.data()), size, &error);
  ReleaseLibpffError(&error);
  if (read != 1) return {};
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

// libpff_folder_get_number_of_sub_messages; 0 when it fails or is negative.
int32_t SubMessageCount(libpff_item_t* folder) {
  return CountOf(GetLibpffApi().libpff_folder_get_number_of_sub_messages, folder);
}

}  // namespace

std::wstring MakeNonameFolderName(uint32_t nodeId) {
  char buffer[40] = {};
  std::snprintf(buffer, sizeof buffer, "noname_%08x", nodeId);
  return Utf8ToWide(buffer);
}

PstArchive::~PstArchive() { Close(); }

std::unique_lock<std::mutex> PstArchive::LockAfterPreviews() {
  while (previewsRunning.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_lock<std::mutex>(mutex);
}

bool PstArchive::Open(const wchar_t* pathText, std::string& error, bool lazyMode) {
  Close();
  lazy = lazyMode;
  error.clear();
  if (pathText == nullptr || *pathText == L'\0') {
    error = kErrPathEmpty;
    return false;
  }
  // Linux paths keep their separators: a backslash is an ordinary file-name
  // character there, so the path is stored as given.
  const std::wstring given(pathText);
  if (!PathExists(given)) {
    error = kErrFileNotFound;
    return false;
  }

  std::wstring loadedPath;
  if (!LoadLibpff(loadedPath, error)) return false;
  const LibpffApi& api = GetLibpffApi();

  libpff_error_t* lerror = nullptr;
  if (api.libpff_check_file_signature_wide != nullptr) {
    const int signature = api.libpff_check_file_signature_wide(given.c_str(), &lerror);
    ReleaseLibpffError(&lerror);
    if (signature == 0) {
      error = kErrBadSignature;
      return false;
    }
  }

  libpff_file_t* handle = nullptr;
  if (api.libpff_file_initialize(&handle, &lerror) != 1) {
    ReleaseLibpffError(&lerror);
    error = kErrInitializeFailed;
    return false;
  }
  ReleaseLibpffError(&lerror);

  const uint64_t prewarmMs = lazyMode ? PrewarmFile(given) : 0;

  const uint64_t t0 = TickMs();
  int opened = 0;
  auto openStep = [&] {
    opened = api.libpff_file_open_wide(handle, given.c_str(), api.libpff_get_access_flags_read(), &lerror);
  };
  if (!RunGuardedStep(kPlaceFileOpen, openStep)) {
    // The file object is in an unknown state after a fault inside libpff:
    // it is left unfreed rather than touched again.
    error = kErrCannotOpen;
    return false;
  }
  if (opened != 1) {
    std::string printed;
    if (api.libpff_error_sprint != nullptr && lerror != nullptr) {
      char buffer[512] = {};
      if (api.libpff_error_sprint(lerror, buffer, sizeof buffer) > 0 && buffer[0] != '\0') printed = buffer;
    }
    error = printed.empty() ? std::string(kErrCannotOpen) : printed;
    libpff_error_t* freeError = nullptr;
    api.libpff_file_free(&handle, &freeError);
    ReleaseLibpffError(&freeError);
    ReleaseLibpffError(&lerror);
    return false;
  }
  ReleaseLibpffError(&lerror);

  const uint64_t t1 = TickMs();
  file = handle;
  path = given;
  isOpen = true;
  cancelled = false;

  if (api.libpff_file_is_corrupted != nullptr) {
    if (api.libpff_file_is_corrupted(file, &lerror) == 1) {
      archiveFlags |= kRowFlagCorruptFile;
      corrupted = true;
    }
    ReleaseLibpffError(&lerror);
  }

  if (scanAtOpen) RunRecoveryScan();

  if (!LoadFolderTree(error)) {
    if (!scanAtOpen) {
      Close();
      return false;
    }
    LogEvent(kEventTree, "root folder unreachable - continuing on the recovery scan alone");
    error.clear();
  }

  if (api.libpff_file_get_number_of_orphan_items != nullptr) {
    int orphans = 0;
    if (api.libpff_file_get_number_of_orphan_items(file, &orphans, &lerror) == 1 && orphans > 0) {
      orphanItemCount = orphans;
    }
    ReleaseLibpffError(&lerror);
  }

  if (scanAtOpen || buildRecoveredItems) BuildRecoveredItemsFolder();

  if (folders.empty()) {
    error = kErrNothingReadable;
    Close();
    return false;
  }

  const uint64_t t2 = TickMs();
  WriteOpenTimings(prewarmMs, t1 - t0, t2 - t1, folders.size(), lazyMode);
  return true;
}

void PstArchive::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    FreeLibpffItem(cachedFolderItem);
    cachedFolderIndex = -1;
  }
  if (file != nullptr) {
    const LibpffApi& api = GetLibpffApi();
    libpff_error_t* error = nullptr;
    if (api.libpff_file_close != nullptr) api.libpff_file_close(file, &error);
    ReleaseLibpffError(&error);
    if (api.libpff_file_free != nullptr) api.libpff_file_free(&file, &error);
    ReleaseLibpffError(&error);
    file = nullptr;
  }
  folders.clear();
  messages.clear();
  folderByNodeId.clear();
  recoveredFolderByNodeId.clear();
  outOfTreeParent.clear();
  outOfTreeName.clear();
  recoveredItemCount = 0;
  orphanItemCount = 0;
  recoveredMailCount = 0;
  rejectedItemCount = 0;
  recoveredItemsFolder = -1;
  lostAndFoundFolder = -1;
  corrupted = false;
  archiveFlags = 0;
  path.clear();
  isOpen = false;
}

bool PstArchive::LoadFolderTree(std::string& error) {
  folders.clear();
  messages.clear();
  folderByNodeId.clear();
  loopFoldersSkipped = 0;
  deepFoldersSkipped = 0;
  repeatedFoldersNotExpanded = 0;
  const LibpffApi& api = GetLibpffApi();

  libpff_item_t* root = nullptr;
  libpff_error_t* lerror = nullptr;
  int gotRoot = 0;
  auto rootStep = [&] { gotRoot = api.libpff_file_get_root_folder(file, &root, &lerror); };
  const bool rootReturned = RunGuardedStep(kPlaceTreeWalk, rootStep);
  ReleaseLibpffError(&lerror);
  if (!rootReturned || gotRoot != 1 || root == nullptr) {
    if (rootReturned) FreeLibpffItem(root);
    error = kErrNoRootFolder;
    return false;
  }

  totalMessages = 0;
  messagesRead = 0;
  foldersCounted = 0;

  if (!lazy && precountAtOpen) {
    int32_t counted = 0;
    auto countStep = [&] { counted = CountSubtreeMessages(root); };
    RunGuardedStep(kPlaceFolderCount, countStep);
    foldersCounted = counted;
  }

  walkPath_.clear();
  auto walkStep = [&] { WalkFolder(root, -1, std::wstring(), 0); };
  RunGuardedStep(kPlaceTreeWalk, walkStep);
  walkPath_.clear();  // a fault leaves the path of the folder it hit

  FreeLibpffItem(root);

  if (loopFoldersSkipped > 0 || deepFoldersSkipped > 0 || repeatedFoldersNotExpanded > 0) {
    LogEvent(kEventTree,
             platform::FormatText(
                 "skipped sub-folders of a damaged tree: loops=%d too_deep=%d max_depth=%d repeats_not_expanded=%d",
                 loopFoldersSkipped, deepFoldersSkipped, kMaxFolderDepth, repeatedFoldersNotExpanded)
                 .c_str());
  }
  if (folders.empty()) return false;
  if (totalMessages > 0) ReportProgress("messages", totalMessages, totalMessages);
  return true;
}

void PstArchive::WalkFolder(libpff_item_t* folderItem, int32_t parentIndex, const std::wstring& parentPath,
                            int32_t ordinal) {
  const LibpffApi& api = GetLibpffApi();
  const uint32_t nodeId = ReadItemIdentifier(folderItem);

  // A damaged file can list a folder below itself, or nest without end; the
  // recursion would then never stop.
  if (nodeId != 0 && std::find(walkPath_.begin(), walkPath_.end(), nodeId) != walkPath_.end()) {
    ++loopFoldersSkipped;
    return;
  }
  if (walkPath_.size() >= static_cast<size_t>(kMaxFolderDepth)) {
    ++deepFoldersSkipped;
    return;
  }

  std::wstring name = Utf8ToWide(ReadFolderName(folderItem));
  if (name.empty()) name = (nodeId != 0 && parentIndex >= 0) ? MakeNonameFolderName(nodeId) : kNamelessFolder;

  // A damaged file can also list one folder under several parents; walking
  // each copy's sub-folders again could grow without bound. The first copy is
  // walked, later copies are listed without their sub-folders.
  const bool expandedBefore = nodeId != 0 && folderByNodeId.contains(nodeId);

  PstFolderInfo info;
  info.index = static_cast<int32_t>(folders.size());
  info.parentIndex = parentIndex;
  info.name = name;
  info.path = parentPath.empty() ? name : parentPath + L"\\" + name;
  info.ordinal = ordinal;
  info.nodeId = nodeId;
  if (!lazy) info.messageCount = SubMessageCount(folderItem);
  const int32_t index = info.index;
  const std::wstring ownPath = info.path;
  folders.push_back(std::move(info));
  if (nodeId != 0) folderByNodeId.emplace(nodeId, index);

  if (!lazy) {
    ReadAllFolderMessages(folderItem, index);
    folders[static_cast<size_t>(index)].complete = true;
  }

  if (!ReportProgress("tree", folders.size(), 0)) return;
  if (expandedBefore) {
    ++repeatedFoldersNotExpanded;
    return;
  }

  walkPath_.push_back(nodeId);
  int subCount = 0;
  libpff_error_t* error = nullptr;
  if (api.libpff_folder_get_number_of_sub_folders(folderItem, &subCount, &error) != 1) subCount = 0;
  ReleaseLibpffError(&error);
  for (int i = 0; i < subCount; ++i) {
    libpff_item_t* sub = nullptr;
    if (api.libpff_folder_get_sub_folder(folderItem, i, &sub, &error) == 1 && sub != nullptr) {
      ReleaseLibpffError(&error);
      WalkFolder(sub, index, ownPath, i);
      FreeLibpffItem(sub);
      if (cancelled.load()) break;
    } else {
      ReleaseLibpffError(&error);
      FreeLibpffItem(sub);
      ++folders[static_cast<size_t>(index)].unreadableSubFolders;
    }
  }
  walkPath_.pop_back();
  ReleaseLibpffError(&error);
}

bool PstArchive::OpenFolderItem(int32_t folderIndex, libpff_item_t*& item) {
  item = nullptr;
  if (!isOpen || file == nullptr || folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    return false;
  }
  const PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  if (folder.synthetic) return true;

  std::vector<int32_t> chain;  // from the folder up to the child of the top folder
  for (int32_t at = folderIndex; at >= 0 && static_cast<size_t>(at) < folders.size();) {
    const PstFolderInfo& f = folders[static_cast<size_t>(at)];
    if (f.parentIndex < 0) break;
    chain.push_back(f.ordinal);
    at = f.parentIndex;
  }

  const LibpffApi& api = GetLibpffApi();
  libpff_error_t* error = nullptr;
  const char* step = "root";
  int level = -1;
  int failedOrdinal = -1;
  libpff_item_t* current = nullptr;
  bool reached = false;
  if (api.libpff_file_get_root_folder(file, &current, &error) == 1 && current != nullptr) {
    reached = true;
    for (size_t k = 0; k < chain.size(); ++k) {
      const int32_t ord = chain[chain.size() - 1 - k];
      libpff_item_t* sub = nullptr;
      ReleaseLibpffError(&error);
      if (api.libpff_folder_get_sub_folder(current, ord, &sub, &error) == 1 && sub != nullptr) {
        FreeLibpffItem(current);
        current = sub;
      } else {
        FreeLibpffItem(sub);
        FreeLibpffItem(current);
        step = "sub_folder";
        level = static_cast<int>(k);
        failedOrdinal = ord;
        reached = false;
        break;
      }
    }
  } else {
    FreeLibpffItem(current);
  }
  ReleaseLibpffError(&error);
  if (reached) {
    item = current;
    return true;
  }

  if (folder.nodeId != 0 && api.libpff_file_get_item_by_identifier != nullptr) {
    libpff_item_t* found = nullptr;
    const int result = api.libpff_file_get_item_by_identifier(file, folder.nodeId, &found, &error);
    ReleaseLibpffError(&error);
    if (result == 1 && found != nullptr) {
      item = found;
      char line[192] = {};
      std::snprintf(line, sizeof line,
                    "folder_index=%d nid=0x%08x step=%s level=%d ordinal=%d - chain broken, reached the folder by "
                    "identifier",
                    folderIndex, folder.nodeId, step, level, failedOrdinal);
      LogEvent(kEventResolveByNid, line);
      return true;
    }
    FreeLibpffItem(found);
  }

  std::string ordinals;
  for (size_t k = chain.size(); k > 0; --k) {
    if (!ordinals.empty()) ordinals += ',';
    ordinals += std::to_string(chain[k - 1]);
  }
  std::string detail = platform::FormatText("folder_index=%d folders=%zu depth=%zu ordinals=[%s] step=%s", folderIndex,
                                            folders.size(), chain.size(), ordinals.c_str(), step);
  if (level >= 0) detail += platform::FormatText(" level=%d ordinal=%d", level, failedOrdinal);
  LogEvent(kEventResolveFail, detail.c_str());
  return false;
}

bool PstArchive::GetMessageItem(libpff_item_t* folderItem, uint8_t kind, int32_t index, libpff_item_t*& item) {
  item = nullptr;
  const LibpffApi& api = GetLibpffApi();
  libpff_error_t* error = nullptr;
  int result = 0;
  switch (kind) {
    case kSourceSubMessage:
      result = api.libpff_folder_get_sub_message(folderItem, index, &item, &error);
      break;
    case kSourceRecovered:
      if (api.libpff_file_get_recovered_item_by_index != nullptr) {
        result = api.libpff_file_get_recovered_item_by_index(file, index, &item, &error);
      }
      break;
    case kSourceOrphan:
      if (api.libpff_file_get_orphan_item_by_index != nullptr) {
        result = api.libpff_file_get_orphan_item_by_index(file, index, &item, &error);
      }
      break;
    default:
      break;
  }
  ReleaseLibpffError(&error);
  if (result == 1 && item != nullptr) return true;
  FreeLibpffItem(item);
  return false;
}

int32_t PstArchive::CountFolderMessages(libpff_item_t* folderItem, int32_t folderIndex) {
  if (folderIndex >= 0 && static_cast<size_t>(folderIndex) < folders.size() &&
      folders[static_cast<size_t>(folderIndex)].synthetic) {
    return static_cast<int32_t>(folders[static_cast<size_t>(folderIndex)].messageIndices.size());
  }
  return SubMessageCount(folderItem);
}

int32_t PstArchive::GetFolderMessageCount(int32_t folderIndex) {
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) return 0;
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  if (folder.messageCount >= 0) return folder.messageCount;
  if (!isOpen) {
    folder.messageCount = 0;
    return 0;
  }
  const std::unique_lock<std::mutex> lock = LockAfterPreviews();
  int32_t count = 0;
  auto countStep = [&] {
    libpff_item_t* item = nullptr;
    if (OpenFolderItem(folderIndex, item)) {
      count = CountFolderMessages(item, folderIndex);
      FreeLibpffItem(item);
    }
  };
  RunGuardedStep(kPlaceMessageCount, countStep);
  folder.messageCount = std::max(count, 0);
  return folder.messageCount;
}

// The recovery scan of damaged trees is not built yet: these report that
// nothing was recovered, which is also what the program sees today, since
// nothing sets scanAtOpen or buildRecoveredItems. The full scan comes later.
bool PstArchive::RunRecoveryScan() {
  recoveredItemCount = 0;
  return false;
}

void PstArchive::BuildRecoveredItemsFolder() {
  recoveredMailCount = 0;
  rejectedItemCount = 0;
  recoveredItemsFolder = -1;
  lostAndFoundFolder = -1;
  recoveredFolderByNodeId.clear();
  outOfTreeParent.clear();
  outOfTreeName.clear();
}

}  // namespace tovrin
