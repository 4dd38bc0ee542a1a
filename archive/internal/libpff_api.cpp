#include "archive/internal/libpff_api.h"

#include "archive/internal/seh_guard.h"
#include "archive/internal/shared_source.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "enginecore/engine_log.h"
#include "enginecore/engine_utils.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using NarrowOpen = int (*)(libpff_file_t*, const char*, int, libpff_error_t**);
using NarrowSignature = int (*)(const char*, libpff_error_t**);
using OpenWide = decltype(LibpffApi::libpff_file_open_wide);
using FolderUtf8 = decltype(LibpffApi::libpff_folder_get_utf8_name);
using MessageUtf8 = decltype(LibpffApi::libpff_message_get_entry_value_utf8_string);
using BodyUtf8 = decltype(LibpffApi::libpff_message_get_plain_text_body);
using ItemUtf8 = decltype(LibpffApi::libpff_item_get_entry_value_utf8_string);
using NameUtf8 = decltype(LibpffApi::libpff_name_to_id_map_entry_get_utf8_string);

struct Binding {
  std::mutex lock;                 // serialises load and unload
  void* module = nullptr;          // dlopen handle; null while none is loaded
  bool installed = false;          // a table without a library (test double)
  std::wstring path;
  LibpffApi api;
  NarrowOpen narrowOpen = nullptr;  // behind the wide adapters
  NarrowSignature narrowSignature = nullptr;
  // Behind the UTF-8 adapters, while the library shifts astral characters.
  FolderUtf8 folderUtf8 = nullptr;
  MessageUtf8 messageUtf8 = nullptr;
  BodyUtf8 bodyUtf8 = nullptr;
  ItemUtf8 itemUtf8 = nullptr;
  NameUtf8 nameUtf8 = nullptr;
  // Our reader hands the files it does not read to the system's libpff and
  // tells which; the open slot then logs each handover.
  OpenWide readerOpen = nullptr;
  int (*handedOver)(libpff_file_t*) = nullptr;
  int (*readsConcurrently)(libpff_file_t*) = nullptr;
};

Binding& TheBinding() {
  static Binding binding;
  return binding;
}

int OpenWideAdapter(libpff_file_t* file, const wchar_t* path, int accessFlags, libpff_error_t** error) {
  const std::string narrow = platform::WideToUtf8(path == nullptr ? L"" : path);
  return TheBinding().narrowOpen(file, narrow.c_str(), accessFlags, error);
}

// The engine log's line for a file our reader handed to the system's libpff:
// it reads as before, at libpff's speed.
int HandoverLoggingOpen(libpff_file_t* file, const wchar_t* path, int accessFlags, libpff_error_t** error) {
  Binding& b = TheBinding();
  const int result = b.readerOpen(file, path, accessFlags, error);
  if (result == 1 && b.handedOver(file) == 1) {
    const std::string detail = "read by the system's libpff: " + platform::WideToUtf8(path == nullptr ? L"" : path);
    LogEvent(kLibpffHandoverEvent, detail.c_str());
  }
  return result;
}

// The guard our reader runs each of its calls into the system's libpff under:
// 1 when the step returned, 0 when it faulted (counted and logged as a fault
// of a guarded step of ours is).
using ReaderFaultGuard = int (*)(void (*step)(void*), void* context, const char* place);

int GuardReaderStep(void (*step)(void*), void* context, const char* place) {
  uint32_t code = 0;
  if (RunGuarded(step, context, &code)) return 1;
  ReportStructuredException(place, code);
  return 0;
}

int SignatureWideAdapter(const wchar_t* path, libpff_error_t** error) {
  const std::string narrow = platform::WideToUtf8(path == nullptr ? L"" : path);
  return TheBinding().narrowSignature(narrow.c_str(), error);
}

// Debian's libpff decodes every UTF-16 surrogate pair 0x3FF too low
// (U+1F680 comes back as U+1F281) in all the UTF-8 text it hands out, although
// the files hold the right pairs; every emoji would then change on each pass
// through the engine. A character that came from a pair is the only kind that
// comes back at U+10000 or above, so adding 0x3FF to those restores it, and
// it keeps its 4-byte length, so the size getters stay right. Characters
// U+10000-U+103FE come back inside the BMP, where they cannot be told from
// real ones, and stay as they are.
constexpr char32_t kAstralShift = 0x3FF;

void RepairAstral(uint8_t* text, size_t size) {
  if (text == nullptr) return;
  for (size_t i = 0; i + 3 < size && text[i] != 0; ++i) {
    if ((text[i] & 0xF8) != 0xF0 || (text[i + 1] & 0xC0) != 0x80 || (text[i + 2] & 0xC0) != 0x80 ||
        (text[i + 3] & 0xC0) != 0x80) {
      continue;
    }
    const char32_t c = ((text[i] & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                       (text[i + 3] & 0x3Fu);
    if (c < 0x10000 || c + kAstralShift > 0x10FFFF) continue;
    const char32_t fixed = c + kAstralShift;
    text[i] = static_cast<uint8_t>(0xF0 | (fixed >> 18));
    text[i + 1] = static_cast<uint8_t>(0x80 | ((fixed >> 12) & 0x3F));
    text[i + 2] = static_cast<uint8_t>(0x80 | ((fixed >> 6) & 0x3F));
    text[i + 3] = static_cast<uint8_t>(0x80 | (fixed & 0x3F));
    i += 3;
  }
}

int FolderUtf8Adapter(libpff_item_t* folder, uint8_t* name, size_t size, libpff_error_t** error) {
  const int result = TheBinding().folderUtf8(folder, name, size, error);
  if (result == 1) RepairAstral(name, size);
  return result;
}

int MessageUtf8Adapter(libpff_item_t* message, uint32_t entryType, uint8_t* text, size_t size,
                       libpff_error_t** error) {
  const int result = TheBinding().messageUtf8(message, entryType, text, size, error);
  if (result == 1) RepairAstral(text, size);
  return result;
}

int BodyUtf8Adapter(libpff_item_t* message, uint8_t* body, size_t size, libpff_error_t** error) {
  const int result = TheBinding().bodyUtf8(message, body, size, error);
  if (result == 1) RepairAstral(body, size);
  return result;
}

int ItemUtf8Adapter(libpff_item_t* item, int recordSet, uint32_t entryType, uint8_t* text, size_t size,
                    uint8_t flags, libpff_error_t** error) {
  const int result = TheBinding().itemUtf8(item, recordSet, entryType, text, size, flags, error);
  if (result == 1) RepairAstral(text, size);
  return result;
}

int NameUtf8Adapter(libpff_name_to_id_map_entry_t* entry, uint8_t* text, size_t size, libpff_error_t** error) {
  const int result = TheBinding().nameUtf8(entry, text, size, error);
  if (result == 1) RepairAstral(text, size);
  return result;
}

// Whether the library's own UTF-16 to UTF-8 conversion shifts U+1F680. A
// library that does not export it is taken to be sound.
bool ShiftsAstralCharacters(void* module, const LibpffApi& api) {
  using Convert = int (*)(uint8_t*, size_t, const uint8_t*, size_t, int, libpff_error_t**);
  Convert convert = nullptr;
  void* symbol = dlsym(module, "libuna_utf8_string_copy_from_utf16_stream");
  if (symbol == nullptr) return false;
  std::memcpy(&convert, &symbol, sizeof convert);
  const uint8_t rocket[] = {0x3D, 0xD8, 0x80, 0xDE, 0x00, 0x00};  // U+1F680, little-endian, terminated
  uint8_t out[8] = {};
  libpff_error_t* error = nullptr;
  const int result = convert(out, sizeof out, rocket, sizeof rocket, 'l', &error);
  if (error != nullptr && api.libpff_error_free != nullptr) api.libpff_error_free(&error);
  const uint8_t shifted[] = {0xF0, 0x9F, 0x8A, 0x81, 0x00};  // U+1F281
  return result == 1 && std::memcmp(out, shifted, sizeof shifted) == 0;
}

// Puts the UTF-8 getters behind RepairAstral.
void InstallAstralRepair(LibpffApi& api, Binding& b) {
  b.folderUtf8 = api.libpff_folder_get_utf8_name;
  api.libpff_folder_get_utf8_name = FolderUtf8Adapter;
  b.messageUtf8 = api.libpff_message_get_entry_value_utf8_string;
  api.libpff_message_get_entry_value_utf8_string = MessageUtf8Adapter;
  b.bodyUtf8 = api.libpff_message_get_plain_text_body;
  api.libpff_message_get_plain_text_body = BodyUtf8Adapter;
  if (api.libpff_item_get_entry_value_utf8_string != nullptr) {
    b.itemUtf8 = api.libpff_item_get_entry_value_utf8_string;
    api.libpff_item_get_entry_value_utf8_string = ItemUtf8Adapter;
  }
  if (api.libpff_name_to_id_map_entry_get_utf8_string != nullptr) {
    b.nameUtf8 = api.libpff_name_to_id_map_entry_get_utf8_string;
    api.libpff_name_to_id_map_entry_get_utf8_string = NameUtf8Adapter;
  }
}

template <class F>
void Store(F& slot, void* symbol) {
  std::memcpy(&slot, &symbol, sizeof slot);
}

struct Slot {
  int number;
  const char* name;
  // The narrow export that stands in, through an adapter, when the wide one
  // is absent; null for slots without one.
  const char* narrowName;
  void (*store)(LibpffApi&, Binding&, void* symbol, bool viaNarrow);
};

#define TOVRIN_SLOT(n, field) \
  Slot { n, #field, nullptr, [](LibpffApi& a, Binding&, void* s, bool) { Store(a.field, s); } }

// Required entries in the order they are resolved; the first missing one fails
// the load.
const Slot kRequired[] = {
    TOVRIN_SLOT(0, libpff_file_initialize),
    TOVRIN_SLOT(1, libpff_file_free),
    Slot{2, "libpff_file_open_wide", "libpff_file_open",
         [](LibpffApi& a, Binding& b, void* s, bool viaNarrow) {
           if (viaNarrow) {
             Store(b.narrowOpen, s);
             a.libpff_file_open_wide = OpenWideAdapter;
           } else {
             Store(a.libpff_file_open_wide, s);
           }
         }},
    TOVRIN_SLOT(3, libpff_file_close),
    TOVRIN_SLOT(4, libpff_file_get_root_folder),
    TOVRIN_SLOT(5, libpff_item_free),
    TOVRIN_SLOT(6, libpff_item_get_type),
    TOVRIN_SLOT(7, libpff_folder_get_utf8_name_size),
    TOVRIN_SLOT(8, libpff_folder_get_utf8_name),
    TOVRIN_SLOT(9, libpff_folder_get_number_of_sub_folders),
    TOVRIN_SLOT(10, libpff_folder_get_sub_folder),
    TOVRIN_SLOT(11, libpff_folder_get_number_of_sub_messages),
    TOVRIN_SLOT(12, libpff_folder_get_sub_message),
    TOVRIN_SLOT(17, libpff_message_get_entry_value_utf8_string_size),
    TOVRIN_SLOT(18, libpff_message_get_entry_value_utf8_string),
    TOVRIN_SLOT(19, libpff_message_get_html_body_size),
    TOVRIN_SLOT(20, libpff_message_get_html_body),
    TOVRIN_SLOT(21, libpff_message_get_plain_text_body_size),
    TOVRIN_SLOT(22, libpff_message_get_plain_text_body),
    TOVRIN_SLOT(23, libpff_item_get_entry_value_32bit),
    TOVRIN_SLOT(45, libpff_error_free),
    TOVRIN_SLOT(46, libpff_get_access_flags_read),
};

// Optional entries; a missing one stays null.
const Slot kOptional[] = {
    TOVRIN_SLOT(24, libpff_item_get_entry_value_filetime),
    Slot{47, "libpff_check_file_signature_wide", "libpff_check_file_signature",
         [](LibpffApi& a, Binding& b, void* s, bool viaNarrow) {
           if (viaNarrow) {
             Store(b.narrowSignature, s);
             a.libpff_check_file_signature_wide = SignatureWideAdapter;
           } else {
             Store(a.libpff_check_file_signature_wide, s);
           }
         }},
    TOVRIN_SLOT(48, libpff_error_sprint),
    TOVRIN_SLOT(13, libpff_message_get_number_of_attachments),
    TOVRIN_SLOT(14, libpff_message_get_attachment),
    TOVRIN_SLOT(15, libpff_attachment_get_data_size),
    TOVRIN_SLOT(16, libpff_attachment_data_read_buffer),
    TOVRIN_SLOT(25, libpff_file_recover_items),
    TOVRIN_SLOT(26, libpff_file_get_number_of_recovered_items),
    TOVRIN_SLOT(27, libpff_file_get_recovered_item_by_index),
    TOVRIN_SLOT(28, libpff_file_get_number_of_orphan_items),
    TOVRIN_SLOT(29, libpff_file_get_orphan_item_by_index),
    TOVRIN_SLOT(30, libpff_item_get_identifier),
    TOVRIN_SLOT(31, libpff_item_get_parent_identifier),
    TOVRIN_SLOT(32, libpff_file_get_item_by_identifier),
    TOVRIN_SLOT(33, libpff_file_is_corrupted),
    TOVRIN_SLOT(34, libpff_file_get_number_of_zero_filled_blocks),
    TOVRIN_SLOT(35, libpff_file_get_recovery_scan_progress),
    TOVRIN_SLOT(36, libpff_file_signal_abort),
    TOVRIN_SLOT(37, libpff_message_get_recipients),
    TOVRIN_SLOT(38, libpff_item_get_number_of_record_sets),
    TOVRIN_SLOT(39, libpff_item_get_entry_value_utf8_string_size),
    TOVRIN_SLOT(40, libpff_item_get_entry_value_utf8_string),
    TOVRIN_SLOT(41, libpff_item_get_entry_value_binary_data_size),
    TOVRIN_SLOT(42, libpff_item_get_entry_value_binary_data),
    TOVRIN_SLOT(43, libpff_attachment_get_type),
    TOVRIN_SLOT(44, libpff_attachment_get_item),
    TOVRIN_SLOT(49, libpff_file_get_ascii_codepage),
    TOVRIN_SLOT(50, libpff_file_get_message_store),
    TOVRIN_SLOT(51, libpff_item_get_number_of_sub_items),
    TOVRIN_SLOT(52, libpff_item_get_sub_item),
    TOVRIN_SLOT(53, libpff_folder_get_number_of_sub_associated_contents),
    TOVRIN_SLOT(54, libpff_folder_get_sub_associated_content),
    TOVRIN_SLOT(55, libpff_item_get_record_set_by_index),
    TOVRIN_SLOT(56, libpff_record_set_free),
    TOVRIN_SLOT(57, libpff_record_set_get_number_of_entries),
    TOVRIN_SLOT(58, libpff_record_set_get_entry_by_index),
    TOVRIN_SLOT(59, libpff_record_entry_free),
    TOVRIN_SLOT(60, libpff_record_entry_get_entry_type),
    TOVRIN_SLOT(61, libpff_record_entry_get_value_type),
    TOVRIN_SLOT(62, libpff_record_entry_get_data_size),
    TOVRIN_SLOT(63, libpff_record_entry_get_data),
    TOVRIN_SLOT(64, libpff_record_entry_get_name_to_id_map_entry),
    TOVRIN_SLOT(65, libpff_name_to_id_map_entry_get_type),
    TOVRIN_SLOT(66, libpff_name_to_id_map_entry_get_number),
    TOVRIN_SLOT(67, libpff_name_to_id_map_entry_get_guid),
    TOVRIN_SLOT(68, libpff_name_to_id_map_entry_get_utf8_string_size),
    TOVRIN_SLOT(69, libpff_name_to_id_map_entry_get_utf8_string),
};

#undef TOVRIN_SLOT

static_assert(std::size(kRequired) == 22 && std::size(kOptional) == 48);

// Resolves one slot into `api`; false when neither the export nor its narrow
// stand-in exists.
bool Resolve(void* module, const Slot& slot, LibpffApi& api, Binding& b) {
  if (void* s = dlsym(module, slot.name)) {
    slot.store(api, b, s, false);
    return true;
  }
  if (slot.narrowName != nullptr) {
    if (void* s = dlsym(module, slot.narrowName)) {
      slot.store(api, b, s, true);
      return true;
    }
  }
  return false;
}

// The file the dynamic linker actually opened (the system library is loaded
// by name).
std::wstring ModulePath(void* module, const std::string& fallback) {
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      map->l_name[0] != '\0') {
    return platform::Utf8ToWide(map->l_name);
  }
  return platform::Utf8ToWide(fallback);
}

void ResetLocked(Binding& b) {
  if (b.module != nullptr) dlclose(b.module);
  b.module = nullptr;
  b.installed = false;
  b.path.clear();
  b.api = LibpffApi{};
  b.narrowOpen = nullptr;
  b.narrowSignature = nullptr;
  b.folderUtf8 = nullptr;
  b.messageUtf8 = nullptr;
  b.bodyUtf8 = nullptr;
  b.itemUtf8 = nullptr;
  b.nameUtf8 = nullptr;
  b.readerOpen = nullptr;
  b.handedOver = nullptr;
  b.readsConcurrently = nullptr;
}

}  // namespace

bool LoadLibpffFrom(const std::wstring& exeFolder, const std::string& systemName, std::wstring& loadedPath,
                    std::string& error) {
  Binding& b = TheBinding();
  std::lock_guard<std::mutex> guard(b.lock);
  error.clear();
  if (b.module != nullptr || b.installed) {
    loadedPath = b.path;
    return true;
  }
  // Beside the program first, then its tools folder: a copy shipped with the
  // program wins over the system's.
  std::string chosen;
  if (!exeFolder.empty()) {
    const std::string folder = platform::WideToUtf8(StripTrailingSeparators(exeFolder));
    for (const std::string& candidate : {folder + "/" + kLibpffFileName, folder + "/tools/" + kLibpffFileName}) {
      if (platform::IsRegularFile(candidate)) {
        chosen = candidate;
        break;
      }
    }
  }
  void* module = nullptr;
  if (!chosen.empty()) {
    module = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      error = kLibpffLoadFailed;
      return false;
    }
  } else {
    if (!systemName.empty()) module = dlopen(systemName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      error = kLibpffNotFound;
      return false;
    }
    chosen = systemName;
  }

  LibpffApi api;
  for (const Slot& slot : kRequired) {
    if (!Resolve(module, slot, api, b)) {
      dlclose(module);
      b.narrowOpen = nullptr;
      b.narrowSignature = nullptr;
      error = kLibpffMissingExports;
      return false;
    }
  }
  for (const Slot& slot : kOptional) Resolve(module, slot, api, b);
  if (ShiftsAstralCharacters(module, api)) InstallAstralRepair(api, b);
  if (void* symbol = dlsym(module, "tamberlyn_pff_file_handed_over"); symbol != nullptr) {
    Store(b.handedOver, symbol);
    b.readerOpen = api.libpff_file_open_wide;
    api.libpff_file_open_wide = HandoverLoggingOpen;
  }
  if (void* symbol = dlsym(module, "tamberlyn_pff_file_reads_concurrently"); symbol != nullptr) {
    Store(b.readsConcurrently, symbol);
  }
  // Our reader calls into the system's libpff under a lock of its own; it
  // runs those calls under this guard, so that a fault there comes back
  // inside the lock's scope instead of jumping past it to a step of ours.
  if (void* symbol = dlsym(module, "tamberlyn_pff_set_fault_guard"); symbol != nullptr) {
    void (*setGuard)(ReaderFaultGuard) = nullptr;
    Store(setGuard, symbol);
    setGuard(&GuardReaderStep);
  }

  b.module = module;
  b.api = api;
  b.path = ModulePath(module, chosen);
  loadedPath = b.path;
  return true;
}

bool LoadLibpff(std::wstring& loadedPath, std::string& error) {
  return LoadLibpffFrom(GetExeFolder(), kLibpffSystemName, loadedPath, error);
}

LibpffApi& GetLibpffApi() { return TheBinding().api; }

bool LibpffReadsConcurrently(libpff_file_t* file) {
  Binding& b = TheBinding();
  return file != nullptr && b.readsConcurrently != nullptr && b.readsConcurrently(file) == 1;
}

void UnloadLibpff() {
  // A file kept open for the next batch operation belongs to this binding.
  ReleaseSharedSource();
  Binding& b = TheBinding();
  std::lock_guard<std::mutex> guard(b.lock);
  ResetLocked(b);
}

void InstallLibpffApi(const LibpffApi& api, const std::wstring& path) {
  ReleaseSharedSource();
  Binding& b = TheBinding();
  std::lock_guard<std::mutex> guard(b.lock);
  ResetLocked(b);
  b.api = api;
  b.path = path;
  b.installed = true;
}

void ReleaseLibpffError(libpff_error_t** error) {
  // Most calls succeed and leave no error: nothing to hand back then.
  if (error == nullptr || *error == nullptr) return;
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_error_free != nullptr) api.libpff_error_free(error);
  *error = nullptr;
}

void FreeLibpffItem(libpff_item_t*& item) {
  if (item == nullptr) return;
  const LibpffApi& api = GetLibpffApi();
  libpff_error_t* error = nullptr;
  if (api.libpff_item_free != nullptr) api.libpff_item_free(&item, &error);
  ReleaseLibpffError(&error);
  item = nullptr;
}

}  // namespace tovrin
