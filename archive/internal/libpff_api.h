// The libpff binding. libpff is not linked at build time: LoadLibpff opens the
// shared library at run time and resolves its entry points by name into one
// process-wide table, LibpffApi, through which the whole engine calls it.
//
// The calling convention as the engine uses it: every entry that can fail
// takes the address of an error pointer set to null as its last argument and
// succeeds only when it returns 1 (0 and -1 are both failures). After every
// call, successful or not, the error is released with libpff_error_free
// (ReleaseLibpffError). Items are released with libpff_item_free, the file
// with libpff_file_close and then libpff_file_free.
//
// Optional entries may be null; every caller tests them first and skips the
// feature they serve.
//
// Where the library decodes UTF-16 surrogate pairs wrongly (Debian's build
// does), the loader puts the UTF-8 text getters behind adapters that set
// those characters right, so callers always get the text the file holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/libpff_types.h"

namespace tovrin {

// The opaque handles of record sets, their entries and name-to-id map
// entries. Record sets and entries handed out are released with their own
// free calls; a map entry belongs to its record entry.
using libpff_record_set_t = intptr_t;
using libpff_record_entry_t = intptr_t;
using libpff_name_to_id_map_entry_t = intptr_t;

// Item types as libpff_item_get_type reports them.
inline constexpr uint8_t kItemTypeUndefined = 0;  // libpff cannot tell the class
inline constexpr uint8_t kItemTypeEmail = 11;
inline constexpr uint8_t kItemTypeEmailSmime = 12;
inline constexpr uint8_t kItemTypeFolder = 14;

// The library's file name as texts name it, and the system's copy tried last.
inline constexpr char kLibpffFileName[] = "libpff.so";
inline constexpr char kLibpffSystemName[] = "libpff.so.1";

// The engine log's event for a file our reader handed to the system's
// libpff (our reader is the libpff.so beside the program; it reads through
// the system's copy what it does not read itself).
inline constexpr char kLibpffHandoverEvent[] = "pff_handover";

// LoadLibpff's error texts.
inline constexpr char kLibpffNotFound[] = "libpff.so not found.";
inline constexpr char kLibpffLoadFailed[] = "LoadLibrary(libpff.so) failed.";
inline constexpr char kLibpffMissingExports[] = "libpff.so missing exports.";

// The 70 entry points in slot order. Fields carry the export names so that
// call sites read like libpff's own documentation.
struct LibpffApi {
  // Slots 0-12: required.
  int (*libpff_file_initialize)(libpff_file_t** file, libpff_error_t** error) = nullptr;
  int (*libpff_file_free)(libpff_file_t** file, libpff_error_t** error) = nullptr;
  // Debian's build has only the narrow form; the loader then fills this slot
  // with an adapter that passes the path on as UTF-8.
  int (*libpff_file_open_wide)(libpff_file_t* file, const wchar_t* path, int accessFlags,
                               libpff_error_t** error) = nullptr;
  // Returns 0 on success, unlike the rest.
  int (*libpff_file_close)(libpff_file_t* file, libpff_error_t** error) = nullptr;
  int (*libpff_file_get_root_folder)(libpff_file_t* file, libpff_item_t** rootFolder,
                                     libpff_error_t** error) = nullptr;
  int (*libpff_item_free)(libpff_item_t** item, libpff_error_t** error) = nullptr;
  int (*libpff_item_get_type)(libpff_item_t* item, uint8_t* itemType, libpff_error_t** error) = nullptr;
  // The size includes the terminating zero byte.
  int (*libpff_folder_get_utf8_name_size)(libpff_item_t* folder, size_t* size,
                                          libpff_error_t** error) = nullptr;
  int (*libpff_folder_get_utf8_name)(libpff_item_t* folder, uint8_t* name, size_t size,
                                     libpff_error_t** error) = nullptr;
  int (*libpff_folder_get_number_of_sub_folders)(libpff_item_t* folder, int* count,
                                                 libpff_error_t** error) = nullptr;
  int (*libpff_folder_get_sub_folder)(libpff_item_t* folder, int index, libpff_item_t** subFolder,
                                      libpff_error_t** error) = nullptr;
  int (*libpff_folder_get_number_of_sub_messages)(libpff_item_t* folder, int* count,
                                                  libpff_error_t** error) = nullptr;
  int (*libpff_folder_get_sub_message)(libpff_item_t* folder, int index, libpff_item_t** subMessage,
                                       libpff_error_t** error) = nullptr;
  // Slots 13-16: optional.
  int (*libpff_message_get_number_of_attachments)(libpff_item_t* message, int* count,
                                                  libpff_error_t** error) = nullptr;
  int (*libpff_message_get_attachment)(libpff_item_t* message, int index, libpff_item_t** attachment,
                                       libpff_error_t** error) = nullptr;
  int (*libpff_attachment_get_data_size)(libpff_item_t* attachment, uint64_t* size,
                                         libpff_error_t** error) = nullptr;
  // The number of bytes read; 0 or less on failure.
  ssize_t (*libpff_attachment_data_read_buffer)(libpff_item_t* attachment, uint8_t* buffer, size_t size,
                                                libpff_error_t** error) = nullptr;
  // Slots 17-23: required.
  int (*libpff_message_get_entry_value_utf8_string_size)(libpff_item_t* message, uint32_t entryType,
                                                         size_t* size, libpff_error_t** error) = nullptr;
  int (*libpff_message_get_entry_value_utf8_string)(libpff_item_t* message, uint32_t entryType,
                                                    uint8_t* text, size_t size,
                                                    libpff_error_t** error) = nullptr;
  int (*libpff_message_get_html_body_size)(libpff_item_t* message, size_t* size,
                                           libpff_error_t** error) = nullptr;
  int (*libpff_message_get_html_body)(libpff_item_t* message, uint8_t* body, size_t size,
                                      libpff_error_t** error) = nullptr;
  int (*libpff_message_get_plain_text_body_size)(libpff_item_t* message, size_t* size,
                                                 libpff_error_t** error) = nullptr;
  int (*libpff_message_get_plain_text_body)(libpff_item_t* message, uint8_t* body, size_t size,
                                            libpff_error_t** error) = nullptr;
  int (*libpff_item_get_entry_value_32bit)(libpff_item_t* item, int recordSet, uint32_t entryType,
                                           uint32_t* value, uint8_t flags, libpff_error_t** error) = nullptr;
  // Slots 24-44: optional.
  int (*libpff_item_get_entry_value_filetime)(libpff_item_t* item, int recordSet, uint32_t entryType,
                                              uint64_t* filetime, uint8_t flags,
                                              libpff_error_t** error) = nullptr;
  int (*libpff_file_recover_items)(libpff_file_t* file, uint8_t recoveryFlags, libpff_error_t** error) = nullptr;
  int (*libpff_file_get_number_of_recovered_items)(libpff_file_t* file, int* count,
                                                   libpff_error_t** error) = nullptr;
  int (*libpff_file_get_recovered_item_by_index)(libpff_file_t* file, int index, libpff_item_t** item,
                                                 libpff_error_t** error) = nullptr;
  int (*libpff_file_get_number_of_orphan_items)(libpff_file_t* file, int* count,
                                                libpff_error_t** error) = nullptr;
  int (*libpff_file_get_orphan_item_by_index)(libpff_file_t* file, int index, libpff_item_t** item,
                                              libpff_error_t** error) = nullptr;
  int (*libpff_item_get_identifier)(libpff_item_t* item, uint32_t* identifier, libpff_error_t** error) = nullptr;
  int (*libpff_item_get_parent_identifier)(libpff_item_t* item, uint32_t* identifier,
                                           libpff_error_t** error) = nullptr;
  int (*libpff_file_get_item_by_identifier)(libpff_file_t* file, uint32_t identifier, libpff_item_t** item,
                                            libpff_error_t** error) = nullptr;
  // 1 when the file is corrupted.
  int (*libpff_file_is_corrupted)(libpff_file_t* file, libpff_error_t** error) = nullptr;
  int (*libpff_file_get_number_of_zero_filled_blocks)(libpff_file_t* file, uint64_t* count,
                                                      libpff_error_t** error) = nullptr;
  int (*libpff_file_get_recovery_scan_progress)(libpff_file_t* file, uint64_t* scanned, uint64_t* total,
                                                libpff_error_t** error) = nullptr;
  int (*libpff_file_signal_abort)(libpff_file_t* file, libpff_error_t** error) = nullptr;
  int (*libpff_message_get_recipients)(libpff_item_t* message, libpff_item_t** recipients,
                                       libpff_error_t** error) = nullptr;
  int (*libpff_item_get_number_of_record_sets)(libpff_item_t* item, int* count, libpff_error_t** error) = nullptr;
  int (*libpff_item_get_entry_value_utf8_string_size)(libpff_item_t* item, int recordSet, uint32_t entryType,
                                                      size_t* size, uint8_t flags,
                                                      libpff_error_t** error) = nullptr;
  int (*libpff_item_get_entry_value_utf8_string)(libpff_item_t* item, int recordSet, uint32_t entryType,
                                                 uint8_t* text, size_t size, uint8_t flags,
                                                 libpff_error_t** error) = nullptr;
  int (*libpff_item_get_entry_value_binary_data_size)(libpff_item_t* item, int recordSet, uint32_t entryType,
                                                      size_t* size, uint8_t flags,
                                                      libpff_error_t** error) = nullptr;
  int (*libpff_item_get_entry_value_binary_data)(libpff_item_t* item, int recordSet, uint32_t entryType,
                                                 uint8_t* data, size_t size, uint8_t flags,
                                                 libpff_error_t** error) = nullptr;
  int (*libpff_attachment_get_type)(libpff_item_t* attachment, int* attachmentType,
                                    libpff_error_t** error) = nullptr;
  int (*libpff_attachment_get_item)(libpff_item_t* attachment, libpff_item_t** item,
                                    libpff_error_t** error) = nullptr;
  // Slots 45-46: required.
  void (*libpff_error_free)(libpff_error_t** error) = nullptr;
  int (*libpff_get_access_flags_read)() = nullptr;
  // Slots 47-48: optional. 47 is an adapter over the narrow form like slot 2.
  // 1: a PST or OST signature; 0: none; -1: error.
  int (*libpff_check_file_signature_wide)(const wchar_t* path, libpff_error_t** error) = nullptr;
  // The printed length, above 0 on success.
  int (*libpff_error_sprint)(libpff_error_t* error, char* text, size_t size) = nullptr;
  // Slot 49: optional. The code page libpff reads the file's 8-bit texts in.
  int (*libpff_file_get_ascii_codepage)(libpff_file_t* file, int* codepage, libpff_error_t** error) = nullptr;
  // Slots 50-69: optional. What a full copy of an archive reads beyond the
  // e-mail: the message store, every record entry of an item with its name
  // where it is a named property, a folder's associated contents, and the
  // sub-items of a folder whose sub-folder list does not read.
  int (*libpff_file_get_message_store)(libpff_file_t* file, libpff_item_t** store, libpff_error_t** error) = nullptr;
  int (*libpff_item_get_number_of_sub_items)(libpff_item_t* item, int* count, libpff_error_t** error) = nullptr;
  int (*libpff_item_get_sub_item)(libpff_item_t* item, int index, libpff_item_t** subItem,
                                  libpff_error_t** error) = nullptr;
  int (*libpff_folder_get_number_of_sub_associated_contents)(libpff_item_t* folder, int* count,
                                                             libpff_error_t** error) = nullptr;
  int (*libpff_folder_get_sub_associated_content)(libpff_item_t* folder, int index, libpff_item_t** item,
                                                  libpff_error_t** error) = nullptr;
  int (*libpff_item_get_record_set_by_index)(libpff_item_t* item, int index, libpff_record_set_t** recordSet,
                                             libpff_error_t** error) = nullptr;
  int (*libpff_record_set_free)(libpff_record_set_t** recordSet, libpff_error_t** error) = nullptr;
  int (*libpff_record_set_get_number_of_entries)(libpff_record_set_t* recordSet, int* count,
                                                 libpff_error_t** error) = nullptr;
  int (*libpff_record_set_get_entry_by_index)(libpff_record_set_t* recordSet, int index,
                                              libpff_record_entry_t** entry, libpff_error_t** error) = nullptr;
  int (*libpff_record_entry_free)(libpff_record_entry_t** entry, libpff_error_t** error) = nullptr;
  int (*libpff_record_entry_get_entry_type)(libpff_record_entry_t* entry, uint32_t* entryType,
                                            libpff_error_t** error) = nullptr;
  int (*libpff_record_entry_get_value_type)(libpff_record_entry_t* entry, uint32_t* valueType,
                                            libpff_error_t** error) = nullptr;
  // The size of the value as stored; 0 for an empty value, whose data call
  // then fails.
  int (*libpff_record_entry_get_data_size)(libpff_record_entry_t* entry, size_t* size,
                                           libpff_error_t** error) = nullptr;
  int (*libpff_record_entry_get_data)(libpff_record_entry_t* entry, uint8_t* data, size_t size,
                                      libpff_error_t** error) = nullptr;
  // 0 for an entry that is no named property. The map entry belongs to the
  // record entry and is never freed on its own.
  int (*libpff_record_entry_get_name_to_id_map_entry)(libpff_record_entry_t* entry,
                                                      libpff_name_to_id_map_entry_t** mapEntry,
                                                      libpff_error_t** error) = nullptr;
  // 'n' for a numbered named property, 's' for one known by its name.
  int (*libpff_name_to_id_map_entry_get_type)(libpff_name_to_id_map_entry_t* mapEntry, uint8_t* type,
                                              libpff_error_t** error) = nullptr;
  int (*libpff_name_to_id_map_entry_get_number)(libpff_name_to_id_map_entry_t* mapEntry, uint32_t* number,
                                                libpff_error_t** error) = nullptr;
  // The 16 bytes as stored (the first three fields little-endian).
  int (*libpff_name_to_id_map_entry_get_guid)(libpff_name_to_id_map_entry_t* mapEntry, uint8_t* guid, size_t size,
                                              libpff_error_t** error) = nullptr;
  // The size includes the terminating zero byte.
  int (*libpff_name_to_id_map_entry_get_utf8_string_size)(libpff_name_to_id_map_entry_t* mapEntry, size_t* size,
                                                          libpff_error_t** error) = nullptr;
  int (*libpff_name_to_id_map_entry_get_utf8_string)(libpff_name_to_id_map_entry_t* mapEntry, uint8_t* text,
                                                     size_t size, libpff_error_t** error) = nullptr;
};

// Loads the library once per process, under one process-wide lock: beside the
// executable ("libpff.so", our own reader in a build), then its tools folder
// ("tools/libpff.so"), then the system's "libpff.so.1". A library that
// reports handovers (tamberlyn_pff_file_handed_over) gets its open slot
// wrapped so that each file it hands to the system's libpff is logged. True: the table is filled and `loadedPath`
// names the file loaded; a later call returns true at once with the same
// path. False: `error` holds kLibpffNotFound, kLibpffLoadFailed or
// kLibpffMissingExports (the library is then not kept, and the next call
// tries again).
bool LoadLibpff(std::wstring& loadedPath, std::string& error);

// LoadLibpff with an explicit program folder and system library name (an
// empty name skips the system library); for tests and tools.
bool LoadLibpffFrom(const std::wstring& exeFolder, const std::string& systemName, std::wstring& loadedPath,
                    std::string& error);

// The process-wide table; all null until a load succeeds. Never cache an
// entry across UnloadLibpff.
LibpffApi& GetLibpffApi();

// Whether distinct items of the open `file` may be read on several threads
// at once: only when the loaded library says so for it
// (tamberlyn_pff_file_reads_concurrently: our own reader, reading the file
// itself). Each item, and the items it hands out, still belong to one
// thread at a time.
bool LibpffReadsConcurrently(libpff_file_t* file);

// Frees the library, nulls the table and forgets the path. Nothing in the
// program calls it; the library stays until the process ends.
void UnloadLibpff();

// Installs a table that came from no library (a test double) as if a load
// had succeeded with `path`; LoadLibpff then returns true with it until
// UnloadLibpff.
void InstallLibpffApi(const LibpffApi& api, const std::wstring& path);

// Releases the error of one call (null errors included), when the table has
// libpff_error_free.
void ReleaseLibpffError(libpff_error_t** error);

// Frees an item and releases that call's error; does nothing for null.
void FreeLibpffItem(libpff_item_t*& item);

}  // namespace tovrin
