#include "archive/source/libpff_source.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/source/item_snapshot.h"
#include "archive/source/seh_guard.h"
#include "archive/source/source_text.h"
#include "platform/format.h"
#include "platform/known_folders.h"
#include "pstformat/messaging/name_entries.h"
#include "pstformat/ndb/format.h"

namespace tovrin {
namespace {

using H = intptr_t;

// The entry points this source calls, by libpff's names. A library without
// one of the few kRequired has none of it; the others' reads fail when
// missing (Debian's build lacks the optional ones).
#define LIBPFF_ENTRIES(X)                                                                         \
  X(int, libpff_file_initialize, H**, H**)                                                        \
  X(int, libpff_file_free, H**, H**)                                                              \
  X(int, libpff_file_open, H*, const char*, int, H**)                                             \
  X(int, libpff_file_close, H*, H**)                                                              \
  X(int, libpff_get_access_flags_read)                                                            \
  X(void, libpff_error_free, H**)                                                                 \
  X(int, libpff_error_sprint, H*, char*, size_t)                                                  \
  X(int, libpff_file_get_root_folder, H*, H**, H**)                                               \
  X(int, libpff_file_get_message_store, H*, H**, H**)                                             \
  X(int, libpff_file_get_item_by_identifier, H*, uint32_t, H**, H**)                              \
  X(int, libpff_file_is_corrupted, H*, H**)                                                       \
  X(int, libpff_file_get_ascii_codepage, H*, int*, H**)                                           \
  X(int, libpff_file_recover_items, H*, uint8_t, H**)                                             \
  X(int, libpff_file_get_number_of_recovered_items, H*, int*, H**)                                \
  X(int, libpff_file_get_recovered_item_by_index, H*, int, H**, H**)                              \
  X(int, libpff_file_get_number_of_orphan_items, H*, int*, H**)                                   \
  X(int, libpff_file_get_orphan_item_by_index, H*, int, H**, H**)                                 \
  X(int, libpff_file_signal_abort, H*, H**)                                                       \
  X(int, libpff_item_free, H**, H**)                                                              \
  X(int, libpff_item_get_type, H*, uint8_t*, H**)                                                 \
  X(int, libpff_item_get_identifier, H*, uint32_t*, H**)                                          \
  X(int, libpff_item_get_number_of_sub_items, H*, int*, H**)                                      \
  X(int, libpff_item_get_sub_item, H*, int, H**, H**)                                             \
  X(int, libpff_folder_get_number_of_sub_folders, H*, int*, H**)                                  \
  X(int, libpff_folder_get_sub_folder, H*, int, H**, H**)                                         \
  X(int, libpff_folder_get_number_of_sub_messages, H*, int*, H**)                                 \
  X(int, libpff_folder_get_sub_message, H*, int, H**, H**)                                        \
  X(int, libpff_folder_get_number_of_sub_associated_contents, H*, int*, H**)                      \
  X(int, libpff_folder_get_sub_associated_content, H*, int, H**, H**)                             \
  X(int, libpff_item_get_entry_value_32bit, H*, int, uint32_t, uint32_t*, uint8_t, H**)           \
  X(int, libpff_item_get_entry_value_filetime, H*, int, uint32_t, uint64_t*, uint8_t, H**)        \
  X(int, libpff_item_get_entry_value_binary_data_size, H*, int, uint32_t, size_t*, uint8_t, H**)  \
  X(int, libpff_item_get_entry_value_binary_data, H*, int, uint32_t, uint8_t*, size_t, uint8_t, H**) \
  X(int, libpff_message_get_recipients, H*, H**, H**)                                             \
  X(int, libpff_message_get_number_of_attachments, H*, int*, H**)                                 \
  X(int, libpff_message_get_attachment, H*, int, H**, H**)                                        \
  X(int, libpff_attachment_get_type, H*, int*, H**)                                               \
  X(int, libpff_attachment_get_data_size, H*, uint64_t*, H**)                                     \
  X(ssize_t, libpff_attachment_data_read_buffer, H*, uint8_t*, size_t, H**)                       \
  X(int, libpff_attachment_get_item, H*, H**, H**)                                                \
  X(int, libpff_item_get_number_of_record_sets, H*, int*, H**)                                    \
  X(int, libpff_item_get_record_set_by_index, H*, int, H**, H**)                                  \
  X(int, libpff_record_set_free, H**, H**)                                                        \
  X(int, libpff_record_set_get_number_of_entries, H*, int*, H**)                                  \
  X(int, libpff_record_set_get_entry_by_index, H*, int, H**, H**)                                 \
  X(int, libpff_record_set_get_entry_by_type, H*, uint32_t, uint32_t, H**, uint8_t, H**)          \
  X(int, libpff_record_entry_free, H**, H**)                                                      \
  X(int, libpff_record_entry_get_entry_type, H*, uint32_t*, H**)                                  \
  X(int, libpff_record_entry_get_value_type, H*, uint32_t*, H**)                                  \
  X(int, libpff_record_entry_get_data_size, H*, size_t*, H**)                                     \
  X(int, libpff_record_entry_get_data, H*, uint8_t*, size_t, H**)                                 \
  X(int, libpff_record_entry_get_name_to_id_map_entry, H*, H**, H**)                              \
  X(int, libpff_name_to_id_map_entry_get_type, H*, uint8_t*, H**)                                 \
  X(int, libpff_name_to_id_map_entry_get_number, H*, uint32_t*, H**)                              \
  X(int, libpff_name_to_id_map_entry_get_guid, H*, uint8_t*, size_t, H**)                         \
  X(int, libpff_name_to_id_map_entry_get_utf8_string_size, H*, size_t*, H**)                      \
  X(int, libpff_name_to_id_map_entry_get_utf8_string, H*, uint8_t*, size_t, H**)

#define LIBPFF_OPTIONAL_ENTRIES(X)                                              \
  X(int, libpff_message_get_attachments, H*, H**, H**)                          \
  X(int, libpff_item_get_parent_identifier, H*, uint32_t*, H**)                 \
  X(int, libpff_file_get_recovery_scan_progress, H*, uint64_t*, uint64_t*, H**) \
  X(int, libpff_file_get_number_of_zero_filled_blocks, H*, uint64_t*, H**)

struct Library {
#define LIBPFF_FIELD(ret, name, ...) ret (*name)(__VA_ARGS__) = nullptr;
  LIBPFF_ENTRIES(LIBPFF_FIELD)
  LIBPFF_OPTIONAL_ENTRIES(LIBPFF_FIELD)
#undef LIBPFF_FIELD
};

// What a read fails with when libpff faulted in it.
constexpr char kFaulted[] = ": libpff faulted on damaged data";
constexpr uint8_t kAnyValueType = 0x01;

// Held around every call into libpff (see the header).
std::recursive_mutex& CallLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::atomic<int> gOpens{0};
std::atomic<int> gTrials{0};
std::atomic<int> gKeptTrials{0};
std::atomic<long long> gTrialItemsRead{0};

// The entry points without which the library is refused: the ones every
// open and walk needs (those an optional feature needs may be missing).
const std::set<std::string>& Required() {
  static const std::set<std::string> required = {
      "libpff_file_initialize",
      "libpff_file_free",
      "libpff_file_open",
      "libpff_file_close",
      "libpff_file_get_root_folder",
      "libpff_item_free",
      "libpff_item_get_type",
      "libpff_folder_get_number_of_sub_folders",
      "libpff_folder_get_sub_folder",
      "libpff_folder_get_number_of_sub_messages",
      "libpff_folder_get_sub_message",
      "libpff_item_get_entry_value_32bit",
      "libpff_error_free",
      "libpff_get_access_flags_read",
  };
  return required;
}

// The full path the loader gave `module`; `name` when it gives none.
std::string LoadedPathOf(void* module, const std::string& name) {
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr || map->l_name[0] == 0) {
    return name;
  }
  return map->l_name;
}

struct Loaded {
  const Library* library = nullptr;
  std::string path;  // the loader's full path of it
};

// Loads `name` once per process; null with `error` set when it cannot be
// loaded, which is tried again on the next call.
Loaded LoadLibrary(const std::string& name, std::string& error) {
  static std::mutex lock;
  static std::map<std::string, Loaded> loaded;
  const std::lock_guard<std::mutex> hold(lock);
  if (const auto found = loaded.find(name); found != loaded.end()) return found->second;
  // A path names one file; a bare name is searched for by the loader, so
  // "not there" and "not loadable" cannot be told apart.
  const bool isPath = name.find('/') != std::string::npos;
  if (isPath && access(name.c_str(), F_OK) != 0) {
    error = kLibpffNotFound;
    return {};
  }
  // Its dependencies are found as the loader finds any library's (its own
  // run path first), not in its folder as such.
  void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = isPath ? kLibpffLoadFailed : kLibpffNotFound;
    return {};
  }
  auto library = std::make_unique<Library>();
  bool complete = true;
#define LIBPFF_RESOLVE(ret, entry, ...)                                      \
  {                                                                          \
    void* symbol = dlsym(module, #entry);                                    \
    std::memcpy(&library->entry, &symbol, sizeof symbol);                    \
    complete = complete && (symbol != nullptr || !Required().contains(#entry)); \
  }
  LIBPFF_ENTRIES(LIBPFF_RESOLVE)
  LIBPFF_OPTIONAL_ENTRIES(LIBPFF_RESOLVE)
#undef LIBPFF_RESOLVE
  if (!complete) {
    dlclose(module);
    error = kLibpffMissingExports;
    return {};
  }
  // Kept, as the module is, until the process ends.
  const Loaded result{library.release(), LoadedPathOf(module, name)};
  loaded[name] = result;
  loaded[result.path] = result;
  return result;
}

// Puts right the characters beyond U+FFFF that Debian's libpff decodes
// 0x3FF too low. Only those come back at U+10000 or above; ones it shifted
// into the BMP cannot be told from real ones and stay.
void RepairAstral(std::string& text) {
  constexpr char32_t kShift = 0x3FF;
  for (size_t i = 0; i + 3 < text.size(); ++i) {
    auto* t = reinterpret_cast<uint8_t*>(text.data() + i);
    if ((t[0] & 0xF8) != 0xF0 || (t[1] & 0xC0) != 0x80 || (t[2] & 0xC0) != 0x80 || (t[3] & 0xC0) != 0x80) continue;
    const char32_t c = ((t[0] & 0x07u) << 18) | ((t[1] & 0x3Fu) << 12) | ((t[2] & 0x3Fu) << 6) | (t[3] & 0x3Fu);
    if (c < 0x10000 || c + kShift > 0x10FFFF) continue;
    const char32_t fixed = c + kShift;
    t[0] = static_cast<uint8_t>(0xF0 | (fixed >> 18));
    t[1] = static_cast<uint8_t>(0x80 | ((fixed >> 12) & 0x3F));
    t[2] = static_cast<uint8_t>(0x80 | ((fixed >> 6) & 0x3F));
    t[3] = static_cast<uint8_t>(0x80 | (fixed & 0x3F));
    i += 3;
  }
}

// The library and the calls into it: each call runs guarded, inside the
// lock's scope; what it gives back is read out afterwards.
class Calls {
 public:
  explicit Calls(const Library& lib) : lib_(lib) {}
  const Library& lib() const { return lib_; }

  // Runs `step` (calls into libpff only) under the lock and the guard.
  // False when it faulted.
  template <class Step>
  bool Guarded(const char* place, Step&& step) const {
    const std::lock_guard<std::recursive_mutex> hold(CallLock());
    return RunGuardedStep(place, step);
  }

  // `entry(args..., &error)` guarded: libpff's result, or -2 when it
  // faulted. `text` gets the error's text, the error is freed.
  template <class Entry, class... Args>
  int Call(const char* place, std::string& text, Entry entry, Args... args) const {
    if (entry == nullptr) {
      text = std::string(place) + ": not available";
      return -1;
    }
    const std::lock_guard<std::recursive_mutex> hold(CallLock());
    H* error = nullptr;
    int result = -1;
    auto step = [&] { result = static_cast<int>(entry(args..., &error)); };
    if (!RunGuardedStep(place, step)) {
      text = std::string(place) + kFaulted;
      return -2;
    }
    if (result != 1) {
      // libpff's texts name the call already.
      std::string said = TakeError(error);
      text = said.rfind(std::string(place) + ":", 0) == 0 ? std::move(said) : std::string(place) + ": " + said;
    }
    if (error != nullptr) FreeError(error);
    return result;
  }

  std::string TakeError(H*& error) const {
    if (error == nullptr || lib_.libpff_error_sprint == nullptr) return "failed";
    char text[512] = {};
    auto step = [&] { lib_.libpff_error_sprint(error, text, sizeof text); };
    if (!RunGuardedStep("libpff_error_sprint", step)) return "failed";
    return text[0] != 0 ? std::string(text) : std::string("failed");
  }
  void FreeError(H*& error) const {
    auto step = [&] { lib_.libpff_error_free(&error); };
    RunGuardedStep("libpff_error_free", step);
    error = nullptr;
  }

 private:
  const Library& lib_;
};

// The open file, shared by the source and every item it handed out, so
// that items never outlive it.
struct File {
  File(const Library& lib) : calls(lib) {}
  ~File() {
    if (file == nullptr) return;
    const Library& lib = calls.lib();
    std::string ignored;
    if (open) calls.Call("libpff_file_close", ignored, lib.libpff_file_close, file);
    calls.Call("libpff_file_free", ignored, lib.libpff_file_free, &file);
  }
  Calls calls;
  H* file = nullptr;
  bool open = false;
  int codepage = 0;  // the file's, once asked
  // The property set index of each entry of the name-to-id map, by the
  // entry's index (its id less 0x8000), read when first needed.
  std::once_flag nameSetsRead;
  std::vector<uint16_t> nameSets;
};

// The set index of each name-to-id map entry of `file`, read from the
// map's entry stream through libpff; empty when it does not read.
const std::vector<uint16_t>& NameSets(const std::shared_ptr<File>& file);

Got Answer(int result) { return result == 1 ? Got::kValue : result == 0 ? Got::kNone : Got::kFailed; }

class Item final : public SourceItem {
 public:
  Item(std::shared_ptr<File> file, H* item) : file_(std::move(file)), item_(item) {}
  ~Item() override {
    for (H*& set : sets_) {
      if (set != nullptr) Call("libpff_record_set_free", file_->calls.lib().libpff_record_set_free, &set);
    }
    // An item libpff faulted on is left unfreed: freeing it could fault
    // again, outside any guard.
    if (item_ != nullptr && !faulted_) Call("libpff_item_free", lib().libpff_item_free, &item_);
  }

  Got Type(uint8_t& type) override { return Answer(Call("libpff_item_get_type", lib().libpff_item_get_type, item_, &type)); }
  Got Identifier(uint32_t& id) override {
    return Answer(Call("libpff_item_get_identifier", lib().libpff_item_get_identifier, item_, &id));
  }
  Got ParentIdentifier(uint32_t& id) override {
    return Answer(Call("libpff_item_get_parent_identifier", lib().libpff_item_get_parent_identifier, item_, &id));
  }

  Got Count(List list, int& count) override {
    Got got = Got::kFailed;
    switch (list) {
      case List::kSubFolders:
        got = Answer(Call("libpff_folder_get_number_of_sub_folders", lib().libpff_folder_get_number_of_sub_folders,
                          item_, &count));
        break;
      case List::kMessages:
        got = Answer(Call("libpff_folder_get_number_of_sub_messages", lib().libpff_folder_get_number_of_sub_messages,
                          item_, &count));
        break;
      case List::kAssociated:
        got = Answer(Call("libpff_folder_get_number_of_sub_associated_contents",
                          lib().libpff_folder_get_number_of_sub_associated_contents, item_, &count));
        break;
      case List::kSubItems:
        return Answer(
            Call("libpff_item_get_number_of_sub_items", lib().libpff_item_get_number_of_sub_items, item_, &count));
    }
    counted_[ListIndex(list)] = true;
    if (got == Got::kValue) {
      if (const std::vector<int>* listed = FromSubItems(list, count)) count = static_cast<int>(listed->size());
    }
    return got;
  }
  Got Child(List list, int index, SourceItemPtr& child) override {
    // Whether the list is the table's or the sub-items' is settled by its
    // count, asked here when the caller did not ask it of this item.
    if (const size_t at = ListIndex(list); at < 3 && !counted_[at]) {
      int count = 0;
      Count(list, count);
    }
    if (const std::vector<int>* listed = Partitioned(list)) {
      if (index < 0 || static_cast<size_t>(index) >= listed->size()) return Fail("no such sub-item");
      index = (*listed)[static_cast<size_t>(index)];
      list = List::kSubItems;
    }
    switch (list) {
      case List::kSubFolders:
        return Fetch("libpff_folder_get_sub_folder", child, lib().libpff_folder_get_sub_folder, item_, index);
      case List::kMessages:
        return Fetch("libpff_folder_get_sub_message", child, lib().libpff_folder_get_sub_message, item_, index);
      case List::kAssociated:
        return Fetch("libpff_folder_get_sub_associated_content", child,
                     lib().libpff_folder_get_sub_associated_content, item_, index);
      case List::kSubItems:
        break;
    }
    return Fetch("libpff_item_get_sub_item", child, lib().libpff_item_get_sub_item, item_, index);
  }
  Got FolderName(std::string& name) override {
    const Got got = Text(0, 0x3001, false, name);
    // A name that is no text is no name, as our reader has it.
    return got == Got::kFailed && notText_ ? Got::kNone : got;
  }

  Got Value32(int set, uint32_t entryType, uint32_t& value, bool anyType) override {
    return Answer(Call("libpff_item_get_entry_value_32bit", lib().libpff_item_get_entry_value_32bit, item_, set,
                       entryType, &value, anyType ? kAnyValueType : uint8_t{0}));
  }
  Got Filetime(int set, uint32_t entryType, uint64_t& value, bool anyType) override {
    return Answer(Call("libpff_item_get_entry_value_filetime", lib().libpff_item_get_entry_value_filetime, item_, set,
                       entryType, &value, anyType ? kAnyValueType : uint8_t{0}));
  }
  Got String(int set, uint32_t entryType, std::string& text) override { return Text(set, entryType, false, text); }
  Got BinarySize(int set, uint32_t entryType, size_t& size) override {
    return Answer(Call("libpff_item_get_entry_value_binary_data_size",
                       lib().libpff_item_get_entry_value_binary_data_size, item_, set, entryType, &size, uint8_t{0}));
  }
  Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) override {
    size_t size = 0;
    const Got got = BinarySize(set, entryType, size);
    if (got != Got::kValue) return got;
    data.assign(size, 0);
    if (size == 0) return Got::kValue;
    return Answer(Call("libpff_item_get_entry_value_binary_data", lib().libpff_item_get_entry_value_binary_data,
                       item_, set, entryType, data.data(), size, uint8_t{0}));
  }

  Got MessageString(uint32_t entryType, std::string& text) override { return Text(0, entryType, true, text); }
  Got PlainBody(std::string& text) override { return Text(0, 0x1000, true, text); }
  Got HtmlBody(std::string& text) override {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    const Got got = Value(0, 0x1013, type, bytes);
    if (got != Got::kValue || type != 0x0102) return got != Got::kValue ? got : Text(0, 0x1013, true, text);
    text.assign(bytes.begin(), bytes.end());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return Got::kValue;
  }

  Got Recipients(SourceItemPtr& recipients) override {
    return Fetch("libpff_message_get_recipients", recipients, lib().libpff_message_get_recipients, item_);
  }
  Got AttachmentCount(int& count) override {
    return Answer(Call("libpff_message_get_number_of_attachments", lib().libpff_message_get_number_of_attachments,
                       item_, &count));
  }
  Got Attachment(int index, SourceItemPtr& attachment) override {
    return Fetch("libpff_message_get_attachment", attachment, lib().libpff_message_get_attachment, item_, index);
  }
  // libpff gives the attachment table as an item whose record sets are its
  // rows, every column an entry of each.
  Got AttachmentColumns(std::vector<uint32_t>& tags) override {
    SourceItemPtr table;
    const Got got = Fetch("libpff_message_get_attachments", table, lib().libpff_message_get_attachments, item_);
    if (got != Got::kValue) return got;
    int count = 0;
    if (table->EntryCount(0, count) != Got::kValue) return Got::kNone;
    std::vector<uint32_t> columns;
    for (int i = 0; i < count; ++i) {
      SourceEntry entry;
      if (table->Entry(0, i, entry) != Got::kValue) return Fail(table->error());
      if (entry.named) continue;  // its id in the file means nothing elsewhere
      columns.push_back(entry.entryType << 16 | (entry.valueType & 0xFFFF));
    }
    tags = std::move(columns);
    return Got::kValue;
  }

  Got AttachmentType(AttachmentKind& kind) override {
    int type = 0;
    const Got got = Answer(Call("libpff_attachment_get_type", lib().libpff_attachment_get_type, item_, &type));
    if (got == Got::kValue) {
      kind = type == 'd' || type == 'r' || type == 'i' ? static_cast<AttachmentKind>(type) : AttachmentKind::kUnknown;
    }
    return got;
  }
  Got DataSize(uint64_t& size) override {
    return Answer(Call("libpff_attachment_get_data_size", lib().libpff_attachment_get_data_size, item_, &size));
  }
  ssize_t ReadData(uint8_t* buffer, size_t size) override {
    ssize_t read = -1;
    H* error = nullptr;
    if (lib().libpff_attachment_data_read_buffer == nullptr) {
      Fail("libpff_attachment_data_read_buffer: not available");
      return -1;
    }
    const bool ok = file_->calls.Guarded("libpff_attachment_data_read_buffer", [&] {
      read = lib().libpff_attachment_data_read_buffer(item_, buffer, size, &error);
    });
    if (!ok) {
      faulted_ = true;
      Fail(std::string("libpff_attachment_data_read_buffer") + kFaulted);
      return -1;
    }
    if (read < 0) Fail("libpff_attachment_data_read_buffer: " + file_->calls.TakeError(error));
    if (error != nullptr) file_->calls.FreeError(error);
    return read;
  }
  Got AttachedMessage(SourceItemPtr& message) override {
    return Fetch("libpff_attachment_get_item", message, lib().libpff_attachment_get_item, item_);
  }

  Got RecordSetCount(int& count) override {
    return Answer(Call("libpff_item_get_number_of_record_sets", lib().libpff_item_get_number_of_record_sets, item_,
                       &count));
  }
  Got EntryCount(int set, int& count) override {
    H* handle = nullptr;
    const Got got = Set(set, handle);
    if (got != Got::kValue) return got;
    return Answer(Call("libpff_record_set_get_number_of_entries", lib().libpff_record_set_get_number_of_entries,
                       handle, &count));
  }
  Got Entry(int set, int index, SourceEntry& entry) override {
    H* handle = nullptr;
    const Got got = EntryHandle(set, index, handle);
    if (got != Got::kValue) return got;
    entry = SourceEntry{};
    Got answer = Answer(Call("libpff_record_entry_get_entry_type", lib().libpff_record_entry_get_entry_type, handle,
                             &entry.entryType));
    if (answer == Got::kValue) {
      answer = Answer(Call("libpff_record_entry_get_value_type", lib().libpff_record_entry_get_value_type, handle,
                           &entry.valueType));
    }
    if (answer == Got::kValue) {
      answer = Answer(Call("libpff_record_entry_get_data_size", lib().libpff_record_entry_get_data_size, handle,
                           &entry.size));
    }
    if (answer == Got::kValue) Name(handle, entry);
    FreeEntry(handle);
    return answer;
  }
  Got EntryData(int set, int index, std::string& data) override {
    H* handle = nullptr;
    Got got = EntryHandle(set, index, handle);
    if (got != Got::kValue) return got;
    size_t size = 0;
    got = Answer(Call("libpff_record_entry_get_data_size", lib().libpff_record_entry_get_data_size, handle, &size));
    if (got == Got::kValue && size == 0) got = Got::kNone;
    if (got == Got::kValue) {
      data.assign(size, '\0');
      got = Answer(Call("libpff_record_entry_get_data", lib().libpff_record_entry_get_data, handle,
                        reinterpret_cast<uint8_t*>(data.data()), size));
    }
    FreeEntry(handle);
    return got;
  }

 private:
  const Library& lib() const { return file_->calls.lib(); }

  template <class Entry, class... Args>
  int Call(const char* place, Entry entry, Args... args) {
    const int result = file_->calls.Call(place, error_, entry, args...);
    if (result == -2) faulted_ = true;
    return result;
  }

  // An item handed out by `entry(args..., &item, &error)`.
  template <class Entry, class... Args>
  Got Fetch(const char* place, SourceItemPtr& out, Entry entry, Args... args) {
    H* got = nullptr;
    const int result = Call(place, entry, args..., &got);
    if (result == 1 && got != nullptr) {
      out = std::make_unique<Item>(file_, got);
      return Got::kValue;
    }
    // What a failed call handed out is freed; nothing after a fault.
    if (got != nullptr && result != -2) Call("libpff_item_free", lib().libpff_item_free, &got);
    return result == 1 ? Got::kNone : Answer(result);
  }

  // Record set `set`, kept until the item goes.
  Got Set(int set, H*& handle) {
    if (set < 0) return Fail("record set: no such record set");
    if (static_cast<size_t>(set) < sets_.size() && sets_[static_cast<size_t>(set)] != nullptr) {
      handle = sets_[static_cast<size_t>(set)];
      return Got::kValue;
    }
    const int result =
        Call("libpff_item_get_record_set_by_index", lib().libpff_item_get_record_set_by_index, item_, set, &handle);
    if (result != 1 || handle == nullptr) return result == 1 ? Got::kFailed : Answer(result);
    if (sets_.size() <= static_cast<size_t>(set)) sets_.resize(static_cast<size_t>(set) + 1, nullptr);
    sets_[static_cast<size_t>(set)] = handle;
    return Got::kValue;
  }

  Got EntryHandle(int set, int index, H*& handle) {
    H* setHandle = nullptr;
    const Got got = Set(set, setHandle);
    if (got != Got::kValue) return got;
    const int result = Call("libpff_record_set_get_entry_by_index", lib().libpff_record_set_get_entry_by_index,
                            setHandle, index, &handle);
    return result == 1 && handle != nullptr ? Got::kValue : result == 1 ? Got::kFailed : Answer(result);
  }
  void FreeEntry(H*& handle) {
    if (handle != nullptr && !faulted_) Call("libpff_record_entry_free", lib().libpff_record_entry_free, &handle);
  }

  // The entry's name, where it is a named property (the map entry belongs
  // to the record entry).
  void Name(H* entry, SourceEntry& out) {
    H* map = nullptr;
    std::string ignored;
    const Calls& calls = file_->calls;
    if (calls.Call("libpff_record_entry_get_name_to_id_map_entry", ignored,
                   lib().libpff_record_entry_get_name_to_id_map_entry, entry, &map) != 1 ||
        map == nullptr) {
      return;
    }
    out.named = true;
    uint8_t type = 0;
    calls.Call("libpff_name_to_id_map_entry_get_type", ignored, lib().libpff_name_to_id_map_entry_get_type, map, &type);
    out.name.numeric = type != 's';
    calls.Call("libpff_name_to_id_map_entry_get_guid", ignored, lib().libpff_name_to_id_map_entry_get_guid, map,
               out.name.guid, sizeof out.name.guid);
    // libpff gives entries of PS_MAPI, and numbered ones of
    // PS_PUBLIC_STRINGS, no GUID; the map's entry stream tells their set.
    if (std::all_of(std::begin(out.name.guid), std::end(out.name.guid), [](uint8_t b) { return b == 0; }) &&
        out.entryType >= 0x8000) {
      const std::vector<uint16_t>& sets = NameSets(file_);
      const size_t index = out.entryType - 0x8000u;
      const uint16_t set = index < sets.size() ? sets[index] : 0;
      if (set == 1) std::memcpy(out.name.guid, pstformat::kPsMapi.data(), 16);
      if (set == 2) std::memcpy(out.name.guid, pstformat::kPsPublicStrings.data(), 16);
    }
    if (out.name.numeric) {
      calls.Call("libpff_name_to_id_map_entry_get_number", ignored, lib().libpff_name_to_id_map_entry_get_number, map,
                 &out.name.number);
      return;
    }
    size_t size = 0;
    if (calls.Call("libpff_name_to_id_map_entry_get_utf8_string_size", ignored,
                   lib().libpff_name_to_id_map_entry_get_utf8_string_size, map, &size) != 1 ||
        size == 0) {
      return;
    }
    std::vector<uint8_t> text(size, 0);
    if (calls.Call("libpff_name_to_id_map_entry_get_utf8_string", ignored,
                   lib().libpff_name_to_id_map_entry_get_utf8_string, map, text.data(), size) == 1) {
      out.name.text.assign(reinterpret_cast<const char*>(text.data()), strnlen(reinterpret_cast<char*>(text.data()), size));
      RepairAstral(out.name.text);
    }
  }

  // libpff lists a folder's sub-folders, messages and associated contents
  // from the folder's tables, and its sub-items from the node B-tree's
  // parent links. A table that lost rows (its node's data exchanged with
  // another's) hides items the sub-items still reach: a list its table
  // gives fewer of than the sub-items hold is taken from them, by node
  // type, in their order. The positions in the sub-items of the list's
  // items when so; null while the table's list stands (its `count`).
  const std::vector<int>* FromSubItems(List list, int count) {
    if (!partitioned_) {
      partitioned_ = true;
      int items = 0;
      if (Call("libpff_item_get_number_of_sub_items", lib().libpff_item_get_number_of_sub_items, item_, &items) == 1) {
        for (int i = 0; i < items; ++i) {
          SourceItemPtr sub;
          uint32_t id = 0;
          if (Child(List::kSubItems, i, sub) != Got::kValue || sub->Identifier(id) != Got::kValue) continue;
          switch (pstformat::NidType(id)) {
            case pstformat::kNidTypeNormalFolder:
            case pstformat::kNidTypeSearchFolder:
              bySubItems_[0].push_back(i);
              break;
            case pstformat::kNidTypeNormalMessage:
              bySubItems_[1].push_back(i);
              break;
            case pstformat::kNidTypeAssocMessage:
              bySubItems_[2].push_back(i);
              break;
            default:
              break;
          }
        }
      }
    }
    const size_t at = ListIndex(list);
    if (at < 3 && bySubItems_[at].size() > static_cast<size_t>(std::max(count, 0))) usesSubItems_[at] = true;
    return Partitioned(list);
  }
  const std::vector<int>* Partitioned(List list) const {
    const size_t at = ListIndex(list);
    return at < 3 && usesSubItems_[at] ? &bySubItems_[at] : nullptr;
  }
  static size_t ListIndex(List list) {
    return list == List::kSubFolders ? 0 : list == List::kMessages ? 1 : list == List::kAssociated ? 2 : 3;
  }

  // The value of `entryType` (any value type) in record set `set`: its type
  // and bytes as stored.
  Got Value(int set, uint32_t entryType, uint32_t& valueType, std::vector<uint8_t>& bytes) {
    H* setHandle = nullptr;
    Got got = Set(set, setHandle);
    if (got != Got::kValue) return got;
    H* entry = nullptr;
    const int found = Call("libpff_record_set_get_entry_by_type", lib().libpff_record_set_get_entry_by_type,
                           setHandle, entryType, uint32_t{0}, &entry, kAnyValueType);
    if (found != 1 || entry == nullptr) return found == 1 ? Got::kFailed : Answer(found);
    size_t size = 0;
    got = Answer(Call("libpff_record_entry_get_value_type", lib().libpff_record_entry_get_value_type, entry, &valueType));
    if (got == Got::kValue) {
      got = Answer(Call("libpff_record_entry_get_data_size", lib().libpff_record_entry_get_data_size, entry, &size));
    }
    if (got == Got::kValue) {
      bytes.assign(size, 0);
      if (size > 0) {
        got = Answer(Call("libpff_record_entry_get_data", lib().libpff_record_entry_get_data, entry, bytes.data(), size));
        if (got == Got::kNone) got = Fail("unable to read the value");
      }
    }
    FreeEntry(entry);
    return got;
  }

  int FileCodepage() {
    if (file_->codepage > 0) return file_->codepage;
    int codepage = 0;
    if (Call("libpff_file_get_ascii_codepage", lib().libpff_file_get_ascii_codepage, file_->file, &codepage) != 1 ||
        codepage <= 0) {
      codepage = 1252;
    }
    file_->codepage = codepage;
    return codepage;
  }

  // A message's code page by our reader's rule: its own (0x3FFD, else
  // 0x3FDE), else the file's.
  int MessageCodepage() {
    for (uint32_t id : {0x3FFDu, 0x3FDEu}) {
      uint32_t value = 0;
      std::string ignored;
      if (file_->calls.Call("libpff_item_get_entry_value_32bit", ignored, lib().libpff_item_get_entry_value_32bit,
                            item_, 0, id, &value, uint8_t{0}) == 1 &&
          static_cast<int>(value) > 0) {
        return static_cast<int>(value);
      }
    }
    return FileCodepage();
  }

  // A value as text, converted from its bytes as our reader converts them;
  // `messageText` takes 8-bit text by the message's code page.
  Got Text(int set, uint32_t entryType, bool messageText, std::string& text) {
    notText_ = false;
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    const Got got = Value(set, entryType, type, bytes);
    if (got != Got::kValue) return got;
    if (type != 0x001E && type != 0x001F) {
      notText_ = true;
      return Fail(kValueIsNoText);
    }
    if (bytes.empty()) {
      text.clear();
      return Got::kValue;
    }
    if (type == 0x001F) {
      text = Utf16ToUtf8(bytes.data(), bytes.size());
      return Got::kValue;
    }
    if (!CodepageToUtf8(bytes.data(), bytes.size(), messageText ? MessageCodepage() : FileCodepage(), text)) {
      notText_ = true;
      return Fail(kValueIsNoText);
    }
    return Got::kValue;
  }

  std::shared_ptr<File> file_;
  H* item_ = nullptr;
  std::vector<H*> sets_;
  bool faulted_ = false;
  // A folder's lists as its sub-items give them (FromSubItems): sub-folders,
  // messages, associated contents; and which of them stand for the table's.
  bool partitioned_ = false;
  std::vector<int> bySubItems_[3];
  bool usesSubItems_[3] = {false, false, false};
  bool counted_[4] = {false, false, false, false};  // by ListIndex
  bool notText_ = false;
};

class LibpffSource final : public ArchiveSource {
 public:
  explicit LibpffSource(std::shared_ptr<File> file) : file_(std::move(file)) {}

  Got MessageStore(SourceItemPtr& store) override {
    return Fetch("libpff_file_get_message_store", store, lib().libpff_file_get_message_store, file_->file);
  }
  Got RootFolder(SourceItemPtr& root) override {
    return Fetch("libpff_file_get_root_folder", root, lib().libpff_file_get_root_folder, file_->file);
  }
  Got ItemById(uint32_t id, SourceItemPtr& item) override {
    if (FromIndex(id, item)) return Got::kValue;
    return Fetch("libpff_file_get_item_by_identifier", item, lib().libpff_file_get_item_by_identifier, file_->file, id);
  }

  bool Corrupted() override { return Call("libpff_file_is_corrupted", lib().libpff_file_is_corrupted, file_->file) == 1; }
  int AsciiCodepage() override {
    int codepage = 0;
    if (Call("libpff_file_get_ascii_codepage", lib().libpff_file_get_ascii_codepage, file_->file, &codepage) != 1 ||
        codepage <= 0) {
      return 1252;
    }
    return codepage;
  }
  // Items of one libpff file share its caches.
  bool ReadsConcurrently() const override { return false; }

  Got OrphanCount(int& count) override {
    return Answer(Call("libpff_file_get_number_of_orphan_items", lib().libpff_file_get_number_of_orphan_items,
                       file_->file, &count));
  }
  Got Orphan(int index, SourceItemPtr& item) override {
    return Fetch("libpff_file_get_orphan_item_by_index", item, lib().libpff_file_get_orphan_item_by_index, file_->file,
                 index);
  }
  Got RecoverItems(uint8_t flags) override {
    return Answer(Call("libpff_file_recover_items", lib().libpff_file_recover_items, file_->file, flags));
  }
  Got RecoveredCount(int& count) override {
    return Answer(Call("libpff_file_get_number_of_recovered_items", lib().libpff_file_get_number_of_recovered_items,
                       file_->file, &count));
  }
  Got Recovered(int index, SourceItemPtr& item) override {
    return Fetch("libpff_file_get_recovered_item_by_index", item, lib().libpff_file_get_recovered_item_by_index,
                 file_->file, index);
  }
  Got ScanProgress(uint64_t& scanned, uint64_t& total) override {
    return Answer(Call("libpff_file_get_recovery_scan_progress", lib().libpff_file_get_recovery_scan_progress,
                       file_->file, &scanned, &total));
  }
  Got ZeroFilledBlocks(uint64_t& count) override {
    return Answer(Call("libpff_file_get_number_of_zero_filled_blocks",
                       lib().libpff_file_get_number_of_zero_filled_blocks, file_->file, &count));
  }
  // Called from another thread while a scan runs, which holds the lock:
  // libpff's abort only sets a flag, so it is called guarded but unlocked.
  void SignalAbort() override {
    H* error = nullptr;
    H* file = file_->file;
    const Library& l = lib();
    if (l.libpff_file_signal_abort == nullptr) return;
    auto step = [&] { l.libpff_file_signal_abort(file, &error); };
    if (RunGuardedStep("libpff_file_signal_abort", step) && error != nullptr) file_->calls.FreeError(error);
  }

 private:
  const Library& lib() const { return file_->calls.lib(); }

  template <class Entry, class... Args>
  int Call(const char* place, Entry entry, Args... args) {
    return file_->calls.Call(place, error_, entry, args...);
  }

  template <class Entry, class... Args>
  Got Fetch(const char* place, SourceItemPtr& out, Entry entry, Args... args) {
    H* got = nullptr;
    const int result = Call(place, entry, args..., &got);
    if (result == 1 && got != nullptr) {
      out = std::make_unique<Item>(file_, got);
      return Got::kValue;
    }
    if (got != nullptr && result != -2) Call("libpff_item_free", lib().libpff_item_free, &got);
    return result == 1 ? Got::kNone : Answer(result);
  }

  // libpff finds an item by its identifier with a walk of its whole item
  // tree, so a file whose damaged messages are read here one by one would
  // cost a walk each. Past a few look-ups, the items under the root folder
  // are indexed once instead, each as a sub-item of its parent, which stays
  // open; an item the index does not hold is looked up as before.
  bool FromIndex(uint32_t id, SourceItemPtr& item) {
    const std::lock_guard<std::mutex> hold(indexLock_);
    if (++lookups_ <= kLookupsBeforeIndex) return false;
    if (!indexed_) {
      indexed_ = true;
      SourceItemPtr root;
      if (RootFolder(root) == Got::kValue) Index(std::move(root), 0);
    }
    const auto found = index_.find(id);
    return found != index_.end() &&
           parents_[found->second.first]->Child(SourceItem::List::kSubItems, found->second.second, item) == Got::kValue;
  }
  // Indexes the sub-items of `parent` and theirs, first found first kept
  // (libpff's walk also gives the first it meets).
  void Index(SourceItemPtr parent, int depth) {
    int count = 0;
    if (depth >= kIndexDepth || parent->Count(SourceItem::List::kSubItems, count) != Got::kValue || count <= 0) return;
    const size_t at = parents_.size();
    parents_.push_back(std::move(parent));
    for (int i = 0; i < count; ++i) {
      SourceItemPtr sub;
      uint32_t subId = 0;
      if (parents_[at]->Child(SourceItem::List::kSubItems, i, sub) != Got::kValue || sub->Identifier(subId) != Got::kValue) continue;
      index_.emplace(subId, std::pair<size_t, int>{at, i});
      Index(std::move(sub), depth + 1);
    }
  }
  static constexpr int kLookupsBeforeIndex = 8;
  static constexpr int kIndexDepth = 80;

  std::shared_ptr<File> file_;
  std::mutex indexLock_;  // over the index and the calls on its parents
  int lookups_ = 0;
  bool indexed_ = false;
  std::vector<SourceItemPtr> parents_;
  std::unordered_map<uint32_t, std::pair<size_t, int>> index_;  // by identifier: parent, sub-item index
};

const std::vector<uint16_t>& NameSets(const std::shared_ptr<File>& file) {
  std::call_once(file->nameSetsRead, [&file] {
    SourceItemPtr map;
    std::vector<uint8_t> stream;
    if (LibpffSource(file).ItemById(pstformat::kNidNameToIdMap, map) != Got::kValue ||
        map->Binary(0, pstformat::kPidEntryStream, stream) != Got::kValue) {
      return;
    }
    pstformat::NameStreams streams;
    streams.entries = stream.data();
    streams.entriesSize = stream.size();
    for (const pstformat::NameEntry& e : pstformat::ReadNameEntries(streams)) {
      if (file->nameSets.size() <= e.index) file->nameSets.resize(e.index + 1u, 0);
      file->nameSets[e.index] = e.guidIndex;
    }
  });
  return file->nameSets;
}

// --- the trial open in a child process -------------------------------------

// A /proc/<pid>/statm field of `pid` (0: this process) in bytes: 0 the
// size, 1 the resident part; 0 when it cannot be read.
size_t StatmBytes(pid_t pid, int field) {
  char name[64];
  std::snprintf(name, sizeof name, pid == 0 ? "/proc/self/statm" : "/proc/%d/statm", static_cast<int>(pid));
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  unsigned long long values[2] = {0, 0};
  if (std::sscanf(text, "%llu %llu", &values[0], &values[1]) != 2) return 0;
  return static_cast<size_t>(values[field]) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The child's answers: opened (then read), or refused followed by libpff's text.
constexpr char kTrialOpened = 'O';
constexpr char kTrialKept = 'K';
constexpr char kTrialRead = 'D';
// A trial's answer frame is its length (at most kMaxTrialAnswer) and its
// bytes; a snapshot's frame is its length with kSnapshotFrame set (at most
// kMaxSnapshotBytes and a little) and the snapshot's bytes.
constexpr uint32_t kMaxTrialAnswer = 1024;
constexpr uint32_t kSnapshotFrame = 0x80000000u;
// The bounds of an item's snapshot made in a trial: items nest as deep as
// a trial reads them; one larger than this is read as before.
constexpr size_t kMaxSnapshotBytes = size_t{32} << 20;
// The longest snapshot frame: a snapshot's texts and answers are bounded
// by kMaxSnapshotBytes, but their lengths and the pool's count come on top;
// one longer is not sent (the item is read as without a snapshot).
constexpr size_t kMaxSnapshotFrame = kMaxSnapshotBytes + kMaxTrialAnswer;
SnapshotLimits TrialSnapshotLimits() { return SnapshotLimits{80, kMaxSnapshotBytes}; }
constexpr char kTrialRefused = 'R';

// What the program may read of an item, read in a trial: every value of
// every record set, its recipients, its attachments with their data and
// attached messages, and its sub-items, down to `depth` levels. Calls
// libpff alone, without error objects; what does not read is passed over.
// How many items (the item, its parts and sub-items) it read.
uint32_t TrialReadItem(const Library& lib, H* item, int depth) {
  if (item == nullptr || depth <= 0) return 0;
  uint32_t read = 1;
  static uint8_t buffer[64 * 1024];
  int sets = 0;
  if (lib.libpff_item_get_number_of_record_sets != nullptr && lib.libpff_item_get_record_set_by_index != nullptr &&
      lib.libpff_record_set_get_number_of_entries != nullptr && lib.libpff_record_set_get_entry_by_index != nullptr &&
      lib.libpff_record_entry_get_data_size != nullptr && lib.libpff_record_entry_get_data != nullptr &&
      lib.libpff_record_entry_free != nullptr && lib.libpff_record_set_free != nullptr &&
      lib.libpff_item_get_number_of_record_sets(item, &sets, nullptr) == 1) {
    for (int s = 0; s < sets; ++s) {
      H* set = nullptr;
      if (lib.libpff_item_get_record_set_by_index(item, s, &set, nullptr) != 1 || set == nullptr) continue;
      int entries = 0;
      if (lib.libpff_record_set_get_number_of_entries(set, &entries, nullptr) == 1) {
        for (int e = 0; e < entries; ++e) {
          H* entry = nullptr;
          if (lib.libpff_record_set_get_entry_by_index(set, e, &entry, nullptr) != 1 || entry == nullptr) continue;
          size_t size = 0;
          H* named = nullptr;
          if (lib.libpff_record_entry_get_name_to_id_map_entry != nullptr) {
            lib.libpff_record_entry_get_name_to_id_map_entry(entry, &named, nullptr);
          }
          if (lib.libpff_record_entry_get_data_size(entry, &size, nullptr) == 1 && size > 0) {
            // Small values into one buffer; a larger one into an
            // allocation of its size, as the program reads it.
            if (size <= sizeof buffer) {
              lib.libpff_record_entry_get_data(entry, buffer, size, nullptr);
            } else if (auto* whole = static_cast<uint8_t*>(std::malloc(size))) {
              lib.libpff_record_entry_get_data(entry, whole, size, nullptr);
              std::free(whole);
            }
          }
          lib.libpff_record_entry_free(&entry, nullptr);
        }
      }
      lib.libpff_record_set_free(&set, nullptr);
    }
  }
  H* part = nullptr;
  if (lib.libpff_message_get_recipients != nullptr &&
      lib.libpff_message_get_recipients(item, &part, nullptr) == 1 && part != nullptr) {
    read += TrialReadItem(lib, part, depth - 1);
    lib.libpff_item_free(&part, nullptr);
  }
  int count = 0;
  if (lib.libpff_message_get_number_of_attachments != nullptr && lib.libpff_message_get_attachment != nullptr &&
      lib.libpff_message_get_number_of_attachments(item, &count, nullptr) == 1) {
    for (int a = 0; a < count; ++a) {
      H* attachment = nullptr;
      if (lib.libpff_message_get_attachment(item, a, &attachment, nullptr) != 1 || attachment == nullptr) continue;
      read += TrialReadItem(lib, attachment, depth - 1);
      if (lib.libpff_attachment_data_read_buffer != nullptr) {
        while (lib.libpff_attachment_data_read_buffer(attachment, buffer, sizeof buffer, nullptr) > 0) {
        }
      }
      H* message = nullptr;
      if (lib.libpff_attachment_get_item != nullptr &&
          lib.libpff_attachment_get_item(attachment, &message, nullptr) == 1 && message != nullptr) {
        read += TrialReadItem(lib, message, depth - 1);
        lib.libpff_item_free(&message, nullptr);
      }
      lib.libpff_item_free(&attachment, nullptr);
    }
  }
  count = 0;
  if (lib.libpff_item_get_number_of_sub_items != nullptr && lib.libpff_item_get_sub_item != nullptr &&
      lib.libpff_item_get_number_of_sub_items(item, &count, nullptr) == 1) {
    for (int i = 0; i < count; ++i) {
      H* sub = nullptr;
      if (lib.libpff_item_get_sub_item(item, i, &sub, nullptr) != 1 || sub == nullptr) continue;
      read += TrialReadItem(lib, sub, depth - 1);
      lib.libpff_item_free(&sub, nullptr);
    }
  }
  return read;
}

// How deep a trial reads: folders, messages and their parts nest no deeper
// than the program reads them.
constexpr int kTrialDepth = 80;

// A file as trials tell it apart: its path, size, modification time and
// device and inode.
struct TrialKey {
  std::string path;
  long long size = -1;
  long long mtime = 0;
  // The file itself: an extract's name may come round again for another
  // file of the same size within the clock's step.
  unsigned long long device = 0, inode = 0;
  bool operator==(const TrialKey&) const = default;
};

TrialKey TrialKeyOf(const char* path) {
  TrialKey key{path};
  struct stat st {};
  if (::stat(path, &st) == 0) {
    key.size = static_cast<long long>(st.st_size);
    key.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    key.device = static_cast<unsigned long long>(st.st_dev);
    key.inode = static_cast<unsigned long long>(st.st_ino);
  }
  return key;
}

// libpff's open of a file in a trial, kept by a trial process between
// trials of that same file, with the index of its item tree that the
// look-ups by identifier of a source of it walk (as LibpffSource's).
struct TrialFile {
  TrialKey key;
  H* file = nullptr;
  int lookups = 0;
  bool indexed = false;
  std::vector<H*> parents;
  std::unordered_map<uint32_t, std::pair<size_t, int>> index;  // by identifier: parent, sub-item index
  // The open as the program's libpff source holds it, for the items whose
  // snapshots are made with the source's own item code; it does not close
  // the file.
  std::shared_ptr<File> owner;

  std::shared_ptr<File>& Owner(const Library& lib) {
    if (!owner) {
      owner = std::make_shared<File>(lib);
      owner->file = file;
      owner->open = true;
    }
    return owner;
  }

  void Close(const Library& lib) {
    if (owner) {
      owner->file = nullptr;
      owner->open = false;
      owner.reset();
    }
    for (H*& parent : parents) lib.libpff_item_free(&parent, nullptr);
    parents.clear();
    index.clear();
    indexed = false;
    lookups = 0;
    if (file != nullptr) {
      lib.libpff_file_close(file, nullptr);
      lib.libpff_file_free(&file, nullptr);
    }
    file = nullptr;
    key = {};
    // What the open took goes back to the system, so that the next file's
    // trial has its memory bound before it.
    malloc_trim(0);
  }

  // The item `id`, as a LibpffSource of the file looks it up (past a few
  // look-ups, from the index); null when libpff has none. The caller frees
  // it.
  H* Find(const Library& lib, uint32_t id) {
    H* item = nullptr;
    if (++lookups > kTrialLookupsBeforeIndex) {
      BuildIndex(lib);
      if (const auto found = index.find(id); found != index.end() &&
          lib.libpff_item_get_sub_item(parents[found->second.first], found->second.second, &item, nullptr) == 1) {
        return item;
      }
      item = nullptr;
    }
    if (lib.libpff_file_get_item_by_identifier == nullptr ||
        lib.libpff_file_get_item_by_identifier(file, id, &item, nullptr) != 1) {
      return nullptr;
    }
    return item;
  }
  // The index LibpffSource::FromIndex builds: the sub-items under the root
  // folder, each by its identifier, without reading their values.
  void BuildIndex(const Library& lib) {
    if (indexed) return;
    indexed = true;
    H* root = nullptr;
    if (lib.libpff_file_get_root_folder(file, &root, nullptr) == 1 && root != nullptr) Index(lib, root, 0);
  }
  void Index(const Library& lib, H* parent, int depth) {
    int count = 0;
    if (depth >= kTrialIndexDepth || lib.libpff_item_get_number_of_sub_items == nullptr ||
        lib.libpff_item_get_sub_item == nullptr || lib.libpff_item_get_identifier == nullptr ||
        lib.libpff_item_get_number_of_sub_items(parent, &count, nullptr) != 1 || count <= 0) {
      lib.libpff_item_free(&parent, nullptr);
      return;
    }
    const size_t at = parents.size();
    parents.push_back(parent);
    for (int i = 0; i < count; ++i) {
      H* sub = nullptr;
      uint32_t id = 0;
      if (lib.libpff_item_get_sub_item(parents[at], i, &sub, nullptr) != 1 || sub == nullptr) continue;
      if (lib.libpff_item_get_identifier(sub, &id, nullptr) != 1) {
        lib.libpff_item_free(&sub, nullptr);
        continue;
      }
      index.emplace(id, std::pair<size_t, int>{at, i});
      Index(lib, sub, depth + 1);
    }
  }
  // As LibpffSource's.
  static constexpr int kTrialLookupsBeforeIndex = 8;
  static constexpr int kTrialIndexDepth = 80;
};

// One trial: opens the file (or takes `kept`, the open a trial process
// kept of it) and reads what the program will read of it: with `item`,
// that item of the node B-tree; else, by `reads`, the whole folder tree
// from the root and the message store, or what a source's look-ups walk.
// Its answers go to `tell`: kTrialOpened once the file is open (or
// kTrialKept when it was), then kTrialRead with how many items it read
// once the reads are done; or kTrialRefused followed by libpff's text. A
// fault while it reads ends it after the first: the program's reads are
// guarded against faults, not against work or memory without end. The
// open is kept in `kept` when given (closed there when another file is
// asked), else closed. With `snapshot`, the item is read whole with the
// libpff source's item code and its snapshot (item_snapshot.h) is told
// before kTrialRead, as a large answer (`tell`'s third argument); where
// its snapshot is refused (a folder, too large), it is read as without.
template <class Tell>
void TrialOpenAndRead(const Library& lib, const char* path, uint32_t item, LibpffTrialReads reads, bool snapshot,
                      TrialFile* kept, Tell&& tell) {
  char answer[1024] = {kTrialRefused};
  TrialFile single;
  TrialFile& open = kept != nullptr ? *kept : single;
  TrialKey key = TrialKeyOf(path);
  const bool reused = open.file != nullptr && open.key == key;
  if (!reused && open.file != nullptr) open.Close(lib);
  if (!reused) {
    H* file = nullptr;
    H* error = nullptr;
    int opened = lib.libpff_file_initialize(&file, &error);
    if (opened == 1) opened = lib.libpff_file_open(file, path, lib.libpff_get_access_flags_read(), &error);
    if (opened != 1) {
      if (error != nullptr && lib.libpff_error_sprint != nullptr) {
        lib.libpff_error_sprint(error, answer + 1, sizeof answer - 1);
      }
      tell(answer, 1 + strnlen(answer + 1, sizeof answer - 1), false);
      if (error != nullptr) lib.libpff_error_free(&error);
      if (file != nullptr) lib.libpff_file_free(&file, nullptr);
      return;
    }
    if (error != nullptr) lib.libpff_error_free(&error);
    open.file = file;
    open.key = std::move(key);
  }
  tell(reused ? &kTrialKept : &kTrialOpened, 1, false);
  uint32_t count = 0;
  H* read = nullptr;
  if (item != 0) {
    read = open.Find(lib, item);
    bool recorded = false;
    if (snapshot && read != nullptr) {
      std::string bytes, why;
      {
        Item whole(open.Owner(lib), read);
        recorded = RecordItem(whole, TrialSnapshotLimits(), bytes, why, RecordShortcuts::kLibpffItem) &&
                   bytes.size() <= kMaxSnapshotFrame;
      }
      // The item went with its reader; read again below when refused.
      read = recorded ? nullptr : open.Find(lib, item);
      if (recorded) {
        count = 1;
        tell(bytes.data(), bytes.size(), true);
      }
    }
    if (!recorded) count += TrialReadItem(lib, read, kTrialDepth);
  } else {
    if (lib.libpff_file_get_message_store != nullptr &&
        lib.libpff_file_get_message_store(open.file, &read, nullptr) == 1) {
      count += TrialReadItem(lib, read, 1);
    }
    if (read != nullptr) lib.libpff_item_free(&read, nullptr);
    read = nullptr;
    if (lib.libpff_file_get_root_folder(open.file, &read, nullptr) == 1) {
      count += TrialReadItem(lib, read, reads == LibpffTrialReads::kLookups ? 1 : kTrialDepth);
    }
    if (reads == LibpffTrialReads::kLookups) open.BuildIndex(lib);
  }
  if (read != nullptr) lib.libpff_item_free(&read, nullptr);
  if (kept == nullptr) open.Close(lib);
  char done[1 + sizeof count] = {kTrialRead};
  std::memcpy(done + 1, &count, sizeof count);
  tell(done, sizeof done, false);
}

// How many items a trial's answer says it read (kTrialRead's count).
uint32_t ItemsRead(const std::string& done) {
  uint32_t count = 0;
  if (done.size() >= 1 + sizeof count && done[0] == kTrialRead) std::memcpy(&count, done.data() + 1, sizeof count);
  return count;
}

// The program's fault and crash handlers belong to the parent: in a trial
// process, a fault ends that process alone, without a crash dump or core
// file, and no signal is blocked.
void ResetFaultHandling() {
  prctl(PR_SET_DUMPABLE, 0);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU}) sigaction(sig, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The child: opens the file with libpff under the limits, reads what the
// program will read of it, and writes the answers to `fd`. Runs in a copy
// of a process that may have had other threads: it calls nothing but
// libpff (already loaded and bound), the C library's allocator (as libpff
// does) and system calls, and ends without running the program's exit
// handlers.
[[noreturn]] void TrialChild(const Library& lib, const char* path, uint32_t item, LibpffTrialReads reads,
                             const rlimit& memory, const rlimit& cpu, int fd) {
  ResetFaultHandling();
  setrlimit(RLIMIT_AS, &memory);
  setrlimit(RLIMIT_CPU, &cpu);
  TrialOpenAndRead(lib, path, item, reads, false, nullptr, [fd](const char* answer, size_t size, bool) {
    for (size_t done = 0; done < size;) {
      const ssize_t wrote = ::write(fd, answer + done, size - done);
      if (wrote <= 0 && errno != EINTR) break;
      if (wrote > 0) done += static_cast<size_t>(wrote);
    }
  });
  _exit(0);
}

// The answer text of a trial that did not open: libpff's, trimmed.
std::string RefusedText(const std::string& answer) {
  std::string text = answer.substr(1, answer.find('\0', 1) - 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "libpff_file_open: failed" : text;
}

LibpffTrialResult Trial(const Library& lib, const std::string& path, uint32_t item, LibpffTrialReads reads,
                        const LibpffOpenBounds& bounds) {
  using Clock = std::chrono::steady_clock;
  gTrials.fetch_add(1, std::memory_order_relaxed);
  LibpffTrialResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.text = kLibpffTrialNotRun;
    return result;
  }
  // The child starts as large as this process, so its bounds count from
  // here. Its address space may grow to twice the memory bound (what it
  // only reserves counts there too); what it holds is watched below.
  const size_t size = StatmBytes(0, 0);
  const size_t resident = StatmBytes(0, 1);
  const rlim_t space = static_cast<rlim_t>(size + 2 * bounds.memoryBytes);
  const rlimit memory{space, space};
  const rlimit cpu{bounds.cpuSeconds, bounds.cpuSeconds + 1};
  const pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    TrialChild(lib, path.c_str(), item, reads, memory, cpu, fds[1]);
  }
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    result.text = kLibpffTrialNotRun;
    return result;
  }
  std::string answer;
  enum class Stop { kNone, kMemory, kTime } stopped = Stop::kNone;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(bounds.waitMs);
  int status = 0;
  rusage usage {};
  auto drain = [&] {
    char buffer[512];
    for (;;) {
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got > 0 && answer.size() < 4096) answer.append(buffer, static_cast<size_t>(got));
      if (got <= 0) return;
    }
  };
  for (;;) {
    // Another trial's child may hold the pipe's writing end open too: the
    // child's end is told by its exit, not by the end of the pipe.
    pollfd readable{fds[0], POLLIN, 0};
    if (::poll(&readable, 1, 20) > 0 && (readable.revents & POLLIN) != 0) {
      char buffer[512];
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got > 0 && answer.size() < 4096) answer.append(buffer, static_cast<size_t>(got));
    }
    const pid_t ended = wait4(child, &status, WNOHANG, &usage);
    if (ended == child || (ended < 0 && errno != EINTR)) break;
    const size_t now = StatmBytes(child, 1);
    result.grownBytes = std::max(result.grownBytes, now > resident ? now - resident : 0);
    if (result.grownBytes > bounds.memoryBytes || Clock::now() > until) {
      stopped = result.grownBytes > bounds.memoryBytes ? Stop::kMemory : Stop::kTime;
      kill(child, SIGKILL);
      while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  drain();
  ::close(fds[0]);
  const size_t peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
  result.grownBytes = std::max(result.grownBytes, peak > resident ? peak - resident : 0);
  constexpr size_t kMiB = 1024 * 1024;
  // Memory beyond the bound taken between two looks counts as if seen.
  if (stopped == Stop::kMemory || result.grownBytes > bounds.memoryBytes) {
    result.outcome = LibpffTrial::kMemory;
    result.text = platform::FormatText(kLibpffTrialMemory, bounds.memoryBytes / kMiB);
  } else if (stopped == Stop::kTime || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
    result.outcome = LibpffTrial::kTime;
    result.text = platform::FormatText(kLibpffTrialTime, bounds.cpuSeconds);
  } else if (!answer.empty() && answer[0] == kTrialOpened) {
    // Opened; a fault while it read is one the program's guard survives.
    result.outcome = LibpffTrial::kOpened;
    gTrialItemsRead.fetch_add(ItemsRead(answer.substr(1)), std::memory_order_relaxed);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty()) {
    result.outcome = LibpffTrial::kRefused;
    result.text = RefusedText(answer);
  } else {
    result.outcome = LibpffTrial::kFault;
    result.text = kLibpffTrialFault;
  }
  return result;
}

// The processor time `pid` has used so far, in seconds; 0 when it cannot
// be read.
double CpuSeconds(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  // The fields after the name, which may hold spaces and brackets: state
  // (3) and on; user and system time are fields 14 and 15.
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr) return 0;
  unsigned long long user = 0, system = 0;
  if (std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) return 0;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool ReadFull(int fd, void* into, size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::recv(fd, at, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool SendFull(int fd, const void* from, size_t size) {
  const auto* at = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// The longest path a trial process is asked to open.
constexpr uint32_t kMaxTrialPath = 4096;

// A request to a trial process: the item, the path's length, what to read
// (LibpffTrialReads, with kSnapshotRequest for the item's snapshot) and the
// trial's memory bound in MiB; the path follows.
constexpr uint32_t kSnapshotRequest = 0x100;
struct TrialRequest {
  uint32_t item = 0;
  uint32_t pathLength = 0;
  uint32_t reads = 0;
  uint32_t memoryMiB = 0;
};

// The trial process: opens each file it is sent with libpff and answers,
// one after another, until its socket ends; the open of the last file is
// kept for the trials of that file after it. Its address space may grow to
// `base` and twice each trial's memory bound (what it only reserves counts
// there too), never beyond `limit`. As TrialChild, it calls nothing but
// libpff, the allocator and system calls; it keeps no descriptor of the
// parent's but its socket, so that it sees its parent's end.
[[noreturn]] void TrialServer(const Library& lib, size_t base, const rlimit& limit, int fd) {
  ResetFaultHandling();
  if (fd != 3) {
    ::dup2(fd, 3);
    fd = 3;
  }
  close_range(4, ~0u, 0);
  setrlimit(RLIMIT_AS, &limit);
  // The process is the only thread left of the program's: the lock around
  // libpff calls, which another thread may have held at the fork, is
  // made anew for the snapshots' reads.
  std::construct_at(&CallLock());
  static char path[kMaxTrialPath + 1];
  TrialFile kept;
  for (;;) {
    TrialRequest request;
    if (!ReadFull(fd, &request, sizeof request) || request.pathLength == 0 || request.pathLength > kMaxTrialPath ||
        !ReadFull(fd, path, request.pathLength)) {
      _exit(0);
    }
    path[request.pathLength] = 0;
    const rlim_t space = std::min<rlim_t>(static_cast<rlim_t>(base + 2 * (size_t{request.memoryMiB} << 20)),
                                          limit.rlim_max);
    const rlimit memory{space, limit.rlim_max};
    setrlimit(RLIMIT_AS, &memory);
    const auto reads = (request.reads & 0xFF) == 1 ? LibpffTrialReads::kLookups : LibpffTrialReads::kFolderTree;
    const bool snapshot = (request.reads & kSnapshotRequest) != 0;
    TrialOpenAndRead(lib, path, request.item, reads, snapshot, &kept, [fd](const char* answer, size_t size, bool large) {
      const auto length = static_cast<uint32_t>(size) | (large ? kSnapshotFrame : 0);
      if (!SendFull(fd, &length, sizeof length) || !SendFull(fd, answer, size)) _exit(0);
    });
  }
}

std::atomic<int> gTrialProcesses{0};
// The largest memory bound LibpffOpenBoundsFor gives.
constexpr size_t kTrialMemoryCap = 384 * 1024 * 1024;
// The processor time after which a trial process is ended between trials.
constexpr double kRetireCpuSeconds = 120;

// The libpff of `library` (kEngineLibpff: the one the engine chose, as in
// LibpffBinding), loaded and bound; null with `error` set when it cannot be.
const Library* ChosenLibrary(const std::string& library, std::string& error) {
  std::string chosen = library;
  if (library == kEngineLibpff && !LibpffBinding::Engine().Load(chosen, error)) return nullptr;
  return LoadLibrary(chosen, error).library;
}

}  // namespace

LibpffOpenBounds LibpffOpenBoundsFor(uint64_t fileSize) {
  constexpr uint64_t kMiB = 1024 * 1024;
  LibpffOpenBounds bounds;
  // 128 MiB and a sixteenth of the file's size, at most 384 MiB.
  bounds.memoryBytes = static_cast<size_t>(std::min<uint64_t>(128 * kMiB + fileSize / 16, kTrialMemoryCap));
  // Ten seconds and one more for each 100 MiB of the file, at most a minute.
  bounds.cpuSeconds = static_cast<unsigned>(std::min<uint64_t>(10 + fileSize / (100 * kMiB), 60));
  bounds.waitMs = static_cast<int>(4 * bounds.cpuSeconds * 1000 + 5000);
  return bounds;
}

int LibpffTrialProcessesFor(uint64_t fileSize) {
  constexpr size_t kTogether = 512 * 1024 * 1024;
  constexpr size_t kMost = 3;
  return static_cast<int>(std::clamp<size_t>(kTogether / LibpffOpenBoundsFor(fileSize).memoryBytes, 1, kMost));
}

struct LibpffTrialProcess::Process {
  const Library* lib = nullptr;
  pid_t pid = -1;
  int fd = -1;
  size_t resident = 0;  // this process's when it was started
  TrialKey kept;  // the file whose open it keeps, when it keeps one

  ~Process() { Stop(); }
  bool running() const { return pid > 0; }
  // Ends it (it is between trials, or stopped by a bound).
  void Stop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (pid > 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
    kept = {};
  }
  bool Start(const LibpffOpenBounds& bounds) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // Bounds counted from this process's size, as a single trial's; the
    // address space of no trial beyond twice the largest memory bound.
    const size_t size = StatmBytes(0, 0);
    resident = StatmBytes(0, 1);
    const rlim_t space = static_cast<rlim_t>(size + 2 * std::max(bounds.memoryBytes, kTrialMemoryCap));
    // Made before the fork, so that the child makes none of its own (it
    // makes the lock anew).
    CallLock();
    const rlimit limit{space, space};
    const pid_t child = fork();
    if (child == 0) {
      ::close(fds[0]);
      TrialServer(*lib, size, limit, fds[1]);
    }
    ::close(fds[1]);
    if (child < 0) {
      ::close(fds[0]);
      return false;
    }
    pid = child;
    fd = fds[0];
    gTrialProcesses.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  size_t Grown() const {
    const size_t now = StatmBytes(pid, 1);
    return now > resident ? now - resident : 0;
  }
};

LibpffTrialProcess::LibpffTrialProcess(std::string library) : library_(std::move(library)) {}
LibpffTrialProcess::~LibpffTrialProcess() = default;

LibpffTrialResult LibpffTrialProcess::Try(const std::string& path, const LibpffOpenBounds& bounds, uint32_t item,
                                          LibpffTrialReads reads, std::string* snapshot) {
  using Clock = std::chrono::steady_clock;
  LibpffTrialResult result;
  if (snapshot != nullptr) snapshot->clear();
  const std::lock_guard<std::mutex> hold(lock_);
  if (!process_) {
    const Library* lib = ChosenLibrary(library_, result.text);
    if (lib == nullptr) return result;
    process_ = std::make_unique<Process>();
    process_->lib = lib;
  }
  Process& p = *process_;
  const auto length = static_cast<uint32_t>(path.size());
  if (length == 0 || length > kMaxTrialPath) {
    gTrials.fetch_add(1, std::memory_order_relaxed);
    result.outcome = LibpffTrial::kRefused;
    result.text = "libpff_file_open: the path is too long";
    return result;
  }
  // A process that ended since (or never started) is started afresh; one
  // that has worked long, or grew and is to try another file than the one
  // it keeps open, is ended first, so that the trial has all of its bounds
  // before it. (What the open of the file it keeps took, its trials would
  // take in a new process too.)
  TrialKey key = TrialKeyOf(path.c_str());
  if (p.running() && waitpid(p.pid, nullptr, WNOHANG) != 0) {
    p.pid = -1;
    p.Stop();
  }
  if (p.running() &&
      (CpuSeconds(p.pid) > kRetireCpuSeconds || (!(key == p.kept) && p.Grown() > bounds.memoryBytes / 2))) {
    p.Stop();
  }
  if (!p.running() && !p.Start(bounds)) {
    gTrials.fetch_add(1, std::memory_order_relaxed);
    result.text = kLibpffTrialNotRun;
    return result;
  }
  const bool keptBefore = key == p.kept;
  (keptBefore ? gKeptTrials : gTrials).fetch_add(1, std::memory_order_relaxed);
  const double cpuBefore = CpuSeconds(p.pid);
  TrialRequest request;
  request.item = item;
  request.pathLength = length;
  request.reads = static_cast<uint32_t>(reads) | (snapshot != nullptr && item != 0 ? kSnapshotRequest : 0);
  request.memoryMiB = static_cast<uint32_t>(std::min<size_t>((bounds.memoryBytes + (1u << 20) - 1) >> 20, 1u << 30));
  p.kept = {};
  if (!SendFull(p.fd, &request, sizeof request) || !SendFull(p.fd, path.data(), length)) {
    p.Stop();
    result.outcome = LibpffTrial::kFault;
    result.text = kLibpffTrialFault;
    return result;
  }
  // The answers, each its length and its bytes: opened (or kept open),
  // the item's snapshot when asked and made, then read; or refused with
  // libpff's text.
  std::string received;
  std::vector<std::string> answers;
  std::string recorded;
  auto opened = [&] { return !answers.empty() && (answers[0][0] == kTrialOpened || answers[0][0] == kTrialKept); };
  auto complete = [&] { return !answers.empty() && (!opened() || (answers.size() >= 2 && answers.back()[0] == kTrialRead)); };
  enum class Stop { kNone, kMemory, kTime, kEnded } stopped = Stop::kNone;
  bool badFrame = false;
  int status = 0;
  rusage usage {};
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(bounds.waitMs);
  while (!complete()) {
    // An answer wakes the wait at once; the bounds are looked at every
    // 20 ms meanwhile.
    pollfd readable{p.fd, POLLIN, 0};
    if (::poll(&readable, 1, 20) > 0 && (readable.revents & (POLLIN | POLLHUP)) != 0) {
      static thread_local char buffer[64 * 1024];
      const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) received.append(buffer, static_cast<size_t>(got));
      if (got == 0) stopped = Stop::kEnded;
      uint32_t frame = 0;
      while (received.size() >= sizeof frame) {
        std::memcpy(&frame, received.data(), sizeof frame);
        // A snapshot only where one was asked, after the open, once.
        const bool large = (frame & kSnapshotFrame) != 0;
        const size_t size = frame & ~kSnapshotFrame;
        if (size == 0 || size > (large ? kMaxSnapshotFrame : kMaxTrialAnswer) ||
            (large && (snapshot == nullptr || !opened() || !recorded.empty()))) {
          // A frame out of bounds: the process is ended, not waited for
          // (it would wait for the next request).
          stopped = Stop::kEnded;
          badFrame = true;
          break;
        }
        if (received.size() < sizeof frame + size) {
          received.reserve(sizeof frame + size);
          break;
        }
        if (large) {
          recorded.assign(received, sizeof frame, size);
        } else {
          answers.push_back(received.substr(sizeof frame, size));
        }
        received.erase(0, sizeof frame + size);
      }
      if (complete()) break;
    }
    if (stopped == Stop::kNone) {
      result.grownBytes = std::max(result.grownBytes, p.Grown());
      if (result.grownBytes > bounds.memoryBytes) {
        stopped = Stop::kMemory;
      } else if (CpuSeconds(p.pid) - cpuBefore > bounds.cpuSeconds || Clock::now() > until) {
        stopped = Stop::kTime;
      }
    }
    if (stopped != Stop::kNone) {
      if (stopped != Stop::kEnded || badFrame) kill(p.pid, SIGKILL);
      while (wait4(p.pid, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      const size_t peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
      result.grownBytes = std::max(result.grownBytes, peak > p.resident ? peak - p.resident : 0);
      p.pid = -1;
      p.Stop();
      break;
    }
  }
  constexpr size_t kMiB = 1024 * 1024;
  if (stopped == Stop::kMemory || result.grownBytes > bounds.memoryBytes) {
    result.outcome = LibpffTrial::kMemory;
    result.text = platform::FormatText(kLibpffTrialMemory, bounds.memoryBytes / kMiB);
  } else if (stopped == Stop::kTime) {
    result.outcome = LibpffTrial::kTime;
    result.text = platform::FormatText(kLibpffTrialTime, bounds.cpuSeconds);
  } else if (opened()) {
    // Opened; a fault while it read is one the program's guard survives.
    result.outcome = LibpffTrial::kOpened;
    if (answers.size() >= 2) gTrialItemsRead.fetch_add(ItemsRead(answers.back()), std::memory_order_relaxed);
    // A snapshot counts once the reads after it ended too.
    if (snapshot != nullptr && complete()) *snapshot = std::move(recorded);
  } else if (!answers.empty()) {
    result.outcome = LibpffTrial::kRefused;
    result.text = RefusedText(answers[0]);
  } else {
    result.outcome = LibpffTrial::kFault;
    result.text = kLibpffTrialFault;
  }
  // The process keeps the file open for the next trial of it.
  if (p.running() && result.outcome == LibpffTrial::kOpened) p.kept = std::move(key);
  return result;
}

int LibpffTrialProcesses() { return gTrialProcesses.load(std::memory_order_relaxed); }

LibpffTrialResult TryLibpffOpen(const std::string& path, const std::string& library, const LibpffOpenBounds& bounds) {
  LibpffTrialResult result;
  const Library* lib = ChosenLibrary(library, result.text);
  if (lib == nullptr) return result;
  return Trial(*lib, path, 0, LibpffTrialReads::kFolderTree, bounds);
}

std::vector<std::string> LibpffCandidates(const std::string& programFolder, bool withSystem) {
  std::vector<std::string> candidates;
  if (!programFolder.empty()) {
    const std::string folder = programFolder.back() == '/' ? programFolder : programFolder + '/';
    candidates.push_back(folder + kLibpffFileName);
    candidates.push_back(folder + kLibpffToolsFolder + '/' + kLibpffFileName);
  }
  if (withSystem) candidates.push_back(kSystemLibpffName);
  return candidates;
}

LibpffBinding& LibpffBinding::Engine() {
  static LibpffBinding engine(LibpffCandidates(platform::ExecutableFolder()));
  return engine;
}

bool LibpffBinding::Load(std::string& loadedPath, std::string& error) {
  const std::lock_guard<std::mutex> hold(lock_);
  error.clear();
  if (loaded_.empty()) {
    // The first candidate that exists is the one loaded; a searched name
    // exists when the loader finds it.
    const auto chosen = std::find_if(candidates_.begin(), candidates_.end(), [](const std::string& candidate) {
      return candidate.find('/') == std::string::npos || access(candidate.c_str(), F_OK) == 0;
    });
    if (chosen == candidates_.end()) {
      error = kLibpffNotFound;
      return false;
    }
    const Loaded library = LoadLibrary(*chosen, error);
    if (library.library == nullptr) return false;
    loaded_ = library.path;
  }
  loadedPath = loaded_;
  return true;
}

ArchiveSourcePtr OpenLibpffSource(const std::string& path, std::string& error, const std::string& library,
                                  LibpffTrialProcess* trials, uint32_t item, LibpffTrialReads reads,
                                  std::string* snapshot) {
  const Library* lib = ChosenLibrary(library, error);
  if (lib == nullptr) return nullptr;
  struct stat st {};
  const uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const LibpffOpenBounds bounds = LibpffOpenBoundsFor(size);
  const LibpffTrialResult trial =
      trials != nullptr ? trials->Try(path, bounds, item, reads, item != 0 ? snapshot : nullptr)
                        : Trial(*lib, path, item, reads, bounds);
  if (trial.outcome != LibpffTrial::kOpened) {
    error = trial.text;
    return nullptr;
  }
  if (snapshot != nullptr && !snapshot->empty()) {
    error.clear();
    return nullptr;
  }
  auto file = std::make_shared<File>(*lib);
  std::string text;
  if (file->calls.Call("libpff_file_initialize", text, lib->libpff_file_initialize, &file->file) != 1) {
    error = text;
    file->file = nullptr;
    return nullptr;
  }
  int access = 0;
  if (!file->calls.Guarded("libpff_get_access_flags_read", [&] { access = lib->libpff_get_access_flags_read(); })) {
    error = std::string("libpff_get_access_flags_read") + kFaulted;
    return nullptr;
  }
  const int opened = file->calls.Call("libpff_file_open", text, lib->libpff_file_open, file->file, path.c_str(), access);
  if (opened == -2) {
    // What libpff holds of the file after a fault is not to be trusted.
    file->file = nullptr;
    error = text;
    return nullptr;
  }
  if (opened != 1) {
    error = text;
    return nullptr;
  }
  file->open = true;
  gOpens.fetch_add(1, std::memory_order_relaxed);
  return std::make_unique<LibpffSource>(std::move(file));
}

bool IsLibpffLoadError(const std::string& error) {
  return error == kLibpffNotFound || error == kLibpffLoadFailed || error == kLibpffMissingExports;
}

int LibpffSourceOpens() { return gOpens.load(std::memory_order_relaxed); }
int LibpffTrials() { return gTrials.load(std::memory_order_relaxed); }
int LibpffKeptTrials() { return gKeptTrials.load(std::memory_order_relaxed); }
long long LibpffTrialItemsRead() { return gTrialItemsRead.load(std::memory_order_relaxed); }

}  // namespace tovrin
