#include "archive/tests/fake_source.h"

#include <cstring>
#include <utility>

#include "archive/internal/libpff_handles.h"
#include "archive/pst_archive.h"
#include "archive/tests/fake_libpff.h"
#include "archive/source/engine_source.h"
#include "platform/text.h"

namespace tovrin::testing {
namespace {

constexpr char kFailed[] = "fake failure";
constexpr char kNotAvailable[] = "not available";

const LibpffApi& A() { return GetLibpffApi(); }

// libpff's answer as the interface gives it: 1 a value, 0 nothing, else a
// failure whose text lands in `error`.
Got Answer(int result, std::string& error) {
  if (result == 1) return Got::kValue;
  if (result == 0) return Got::kNone;
  error = kFailed;
  return Got::kFailed;
}

template <class Entry, class... Args>
Got Ask(std::string& error, Entry entry, Args... args) {
  if (entry == nullptr) {
    error = kNotAvailable;
    return Got::kFailed;
  }
  return Answer(LibpffResult(entry, args...), error);
}

SourceItemPtr Wrap(libpff_item_t* handle);

template <class Entry, class... Args>
Got Fetch(std::string& error, SourceItemPtr& out, Entry entry, Args... args) {
  out.reset();
  if (entry == nullptr) {
    error = kNotAvailable;
    return Got::kFailed;
  }
  libpff_item_t* handle = nullptr;
  libpff_error_t* libError = nullptr;
  const int result = entry(args..., &handle, &libError);
  ReleaseLibpffError(&libError);
  LibpffItem held(handle);
  const Got got = Answer(result, error);
  if (got == Got::kValue && held) out = Wrap(held.release());
  if (got == Got::kValue && !out) return Got::kNone;
  return got;
}

// A text behind a size and a data call (the size counts the terminator).
template <class SizeCall, class DataCall>
Got SizedText(std::string& error, std::string& text, SizeCall sizeCall, DataCall dataCall) {
  size_t size = 0;
  const Got got = sizeCall(size);
  if (got != Got::kValue) return got;
  text.assign(size, '\0');
  if (size == 0) return Got::kValue;
  const Got data = dataCall(reinterpret_cast<uint8_t*>(text.data()), size);
  if (data != Got::kValue) text.clear();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  (void)error;
  return data;
}

class FakeSourceItem : public SourceItem {
 public:
  explicit FakeSourceItem(libpff_item_t* handle) : item_(handle) {}
  libpff_item_t* handle() const { return item_.get(); }

  Got Type(uint8_t& type) override { return Ask(error_, A().libpff_item_get_type, h(), &type); }
  Got Identifier(uint32_t& id) override { return Ask(error_, A().libpff_item_get_identifier, h(), &id); }
  Got ParentIdentifier(uint32_t& id) override {
    return Ask(error_, A().libpff_item_get_parent_identifier, h(), &id);
  }

  Got Count(List list, int& count) override {
    switch (list) {
      case List::kSubFolders:
        return Ask(error_, A().libpff_folder_get_number_of_sub_folders, h(), &count);
      case List::kMessages:
        return Ask(error_, A().libpff_folder_get_number_of_sub_messages, h(), &count);
      case List::kAssociated:
        return Ask(error_, A().libpff_folder_get_number_of_sub_associated_contents, h(), &count);
      case List::kSubItems:
        return Ask(error_, A().libpff_item_get_number_of_sub_items, h(), &count);
    }
    return Fail(kNotAvailable);
  }
  Got Child(List list, int index, SourceItemPtr& child) override {
    switch (list) {
      case List::kSubFolders:
        return Fetch(error_, child, A().libpff_folder_get_sub_folder, h(), index);
      case List::kMessages:
        return Fetch(error_, child, A().libpff_folder_get_sub_message, h(), index);
      case List::kAssociated:
        return Fetch(error_, child, A().libpff_folder_get_sub_associated_content, h(), index);
      case List::kSubItems:
        return Fetch(error_, child, A().libpff_item_get_sub_item, h(), index);
    }
    return Fail(kNotAvailable);
  }
  Got FolderName(std::string& name) override {
    return SizedText(
        error_, name, [&](size_t& size) { return Ask(error_, A().libpff_folder_get_utf8_name_size, h(), &size); },
        [&](uint8_t* data, size_t size) { return Ask(error_, A().libpff_folder_get_utf8_name, h(), data, size); });
  }

  Got Value32(int set, uint32_t entryType, uint32_t& value, bool anyType) override {
    return Ask(error_, A().libpff_item_get_entry_value_32bit, h(), set, entryType, &value, Flags(anyType));
  }
  Got Filetime(int set, uint32_t entryType, uint64_t& value, bool anyType) override {
    return Ask(error_, A().libpff_item_get_entry_value_filetime, h(), set, entryType, &value, Flags(anyType));
  }
  Got String(int set, uint32_t entryType, std::string& text) override {
    const uint8_t flags = 0;
    return SizedText(
        error_, text,
        [&](size_t& size) {
          return Ask(error_, A().libpff_item_get_entry_value_utf8_string_size, h(), set, entryType, &size, flags);
        },
        [&](uint8_t* data, size_t size) {
          return Ask(error_, A().libpff_item_get_entry_value_utf8_string, h(), set, entryType, data, size, flags);
        });
  }
  Got BinarySize(int set, uint32_t entryType, size_t& size) override {
    const uint8_t flags = 0;
    return Ask(error_, A().libpff_item_get_entry_value_binary_data_size, h(), set, entryType, &size, flags);
  }
  Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) override {
    size_t size = 0;
    const Got got = BinarySize(set, entryType, size);
    if (got != Got::kValue) return got;
    data.assign(size, 0);
    if (size == 0) return Got::kValue;
    const uint8_t flags = 0;
    return Ask(error_, A().libpff_item_get_entry_value_binary_data, h(), set, entryType, data.data(), size, flags);
  }

  Got MessageString(uint32_t entryType, std::string& text) override {
    return SizedText(
        error_, text,
        [&](size_t& size) {
          return Ask(error_, A().libpff_message_get_entry_value_utf8_string_size, h(), entryType, &size);
        },
        [&](uint8_t* data, size_t size) {
          return Ask(error_, A().libpff_message_get_entry_value_utf8_string, h(), entryType, data, size);
        });
  }
  Got PlainBody(std::string& text) override {
    return SizedText(
        error_, text, [&](size_t& size) { return Ask(error_, A().libpff_message_get_plain_text_body_size, h(), &size); },
        [&](uint8_t* data, size_t size) { return Ask(error_, A().libpff_message_get_plain_text_body, h(), data, size); });
  }
  Got HtmlBody(std::string& text) override {
    return SizedText(
        error_, text, [&](size_t& size) { return Ask(error_, A().libpff_message_get_html_body_size, h(), &size); },
        [&](uint8_t* data, size_t size) { return Ask(error_, A().libpff_message_get_html_body, h(), data, size); });
  }

  Got Recipients(SourceItemPtr& recipients) override {
    return Fetch(error_, recipients, A().libpff_message_get_recipients, h());
  }
  Got AttachmentCount(int& count) override {
    return Ask(error_, A().libpff_message_get_number_of_attachments, h(), &count);
  }
  Got Attachment(int index, SourceItemPtr& attachment) override {
    return Fetch(error_, attachment, A().libpff_message_get_attachment, h(), index);
  }

  Got AttachmentType(AttachmentKind& kind) override {
    int type = 0;
    const Got got = Ask(error_, A().libpff_attachment_get_type, h(), &type);
    if (got != Got::kValue) return got;
    switch (type) {
      case 'd':
        kind = AttachmentKind::kData;
        break;
      case 'r':
        kind = AttachmentKind::kReference;
        break;
      case 'i':
        kind = AttachmentKind::kMessage;
        break;
      default:
        kind = AttachmentKind::kUnknown;
    }
    return got;
  }
  Got DataSize(uint64_t& size) override { return Ask(error_, A().libpff_attachment_get_data_size, h(), &size); }
  ssize_t ReadData(uint8_t* buffer, size_t size) override {
    if (A().libpff_attachment_data_read_buffer == nullptr) return -1;
    libpff_error_t* error = nullptr;
    const ssize_t read = A().libpff_attachment_data_read_buffer(h(), buffer, size, &error);
    ReleaseLibpffError(&error);
    return read < 0 ? -1 : read;
  }
  Got AttachedMessage(SourceItemPtr& message) override {
    return Fetch(error_, message, A().libpff_attachment_get_item, h());
  }

  Got RecordSetCount(int& count) override {
    return Ask(error_, A().libpff_item_get_number_of_record_sets, h(), &count);
  }
  Got EntryCount(int set, int& count) override {
    return WithSet(set, [&](libpff_record_set_t* records) {
      return Ask(error_, A().libpff_record_set_get_number_of_entries, records, &count);
    });
  }
  Got Entry(int set, int index, SourceEntry& entry) override {
    return WithEntry(set, index, [&](libpff_record_entry_t* record) {
      entry = {};
      Got got = Ask(error_, A().libpff_record_entry_get_entry_type, record, &entry.entryType);
      if (got == Got::kValue) got = Ask(error_, A().libpff_record_entry_get_value_type, record, &entry.valueType);
      if (got == Got::kValue) got = Ask(error_, A().libpff_record_entry_get_data_size, record, &entry.size);
      if (got != Got::kValue) return got;
      libpff_name_to_id_map_entry_t* name = nullptr;
      if (A().libpff_record_entry_get_name_to_id_map_entry == nullptr ||
          LibpffResult(A().libpff_record_entry_get_name_to_id_map_entry, record, &name) != 1 || name == nullptr) {
        return Got::kValue;
      }
      entry.named = true;
      uint8_t kind = 0;
      LibpffResult(A().libpff_name_to_id_map_entry_get_type, name, &kind);
      entry.name.numeric = kind != 's';
      LibpffResult(A().libpff_name_to_id_map_entry_get_guid, name, entry.name.guid, sizeof entry.name.guid);
      if (entry.name.numeric) return Ask(error_, A().libpff_name_to_id_map_entry_get_number, name, &entry.name.number);
      size_t size = 0;
      if (LibpffResult(A().libpff_name_to_id_map_entry_get_utf8_string_size, name, &size) == 1 && size > 0) {
        std::string text(size, '\0');
        if (LibpffResult(A().libpff_name_to_id_map_entry_get_utf8_string, name,
                         reinterpret_cast<uint8_t*>(text.data()), size) == 1) {
          while (!text.empty() && text.back() == '\0') text.pop_back();
          entry.name.text = std::move(text);
        }
      }
      return Got::kValue;
    });
  }
  Got EntryData(int set, int index, std::vector<uint8_t>& data) override {
    return WithEntry(set, index, [&](libpff_record_entry_t* record) {
      size_t size = 0;
      const Got got = Ask(error_, A().libpff_record_entry_get_data_size, record, &size);
      if (got != Got::kValue) return got;
      if (size == 0) return Got::kNone;
      data.assign(size, 0);
      return Ask(error_, A().libpff_record_entry_get_data, record, data.data(), size);
    });
  }

 private:
  libpff_item_t* h() const { return item_.get(); }
  static uint8_t Flags(bool anyType) { return anyType ? 1 : 0; }

  template <class Work>
  Got WithSet(int set, Work&& work) {
    libpff_record_set_t* records = nullptr;
    const Got got = Ask(error_, A().libpff_item_get_record_set_by_index, h(), set, &records);
    if (got != Got::kValue || records == nullptr) return got == Got::kValue ? Got::kNone : got;
    const Got result = work(records);
    LibpffResult(A().libpff_record_set_free, &records);
    return result;
  }
  template <class Work>
  Got WithEntry(int set, int index, Work&& work) {
    return WithSet(set, [&](libpff_record_set_t* records) {
      libpff_record_entry_t* record = nullptr;
      const Got got = Ask(error_, A().libpff_record_set_get_entry_by_index, records, index, &record);
      if (got != Got::kValue || record == nullptr) return got == Got::kValue ? Got::kNone : got;
      const Got result = work(record);
      LibpffResult(A().libpff_record_entry_free, &record);
      return result;
    });
  }

  LibpffItem item_;
};

SourceItemPtr Wrap(libpff_item_t* handle) { return std::make_unique<FakeSourceItem>(handle); }

class FakeSource : public ArchiveSource {
 public:
  explicit FakeSource(LibpffFile file) : file_(std::move(file)) {}

  Got MessageStore(SourceItemPtr& store) override {
    return Fetch(error_, store, A().libpff_file_get_message_store, f());
  }
  Got RootFolder(SourceItemPtr& root) override { return Fetch(error_, root, A().libpff_file_get_root_folder, f()); }
  Got ItemById(uint32_t id, SourceItemPtr& item) override {
    return Fetch(error_, item, A().libpff_file_get_item_by_identifier, f(), id);
  }
  bool Corrupted() override { return LibpffResult(A().libpff_file_is_corrupted, f()) == 1; }
  int AsciiCodepage() override {
    int codepage = 0;
    return LibpffCall(A().libpff_file_get_ascii_codepage, f(), &codepage) ? codepage : 0;
  }
  bool ReadsConcurrently() const override { return false; }

  Got OrphanCount(int& count) override {
    return Ask(error_, A().libpff_file_get_number_of_orphan_items, f(), &count);
  }
  Got Orphan(int index, SourceItemPtr& item) override {
    return Fetch(error_, item, A().libpff_file_get_orphan_item_by_index, f(), index);
  }
  Got RecoverItems(uint8_t flags) override { return Ask(error_, A().libpff_file_recover_items, f(), flags); }
  Got RecoveredCount(int& count) override {
    return Ask(error_, A().libpff_file_get_number_of_recovered_items, f(), &count);
  }
  Got Recovered(int index, SourceItemPtr& item) override {
    return Fetch(error_, item, A().libpff_file_get_recovered_item_by_index, f(), index);
  }
  Got ScanProgress(uint64_t& scanned, uint64_t& total) override {
    return Ask(error_, A().libpff_file_get_recovery_scan_progress, f(), &scanned, &total);
  }
  Got ZeroFilledBlocks(uint64_t& count) override {
    return Ask(error_, A().libpff_file_get_number_of_zero_filled_blocks, f(), &count);
  }
  void SignalAbort() override { LibpffResult(A().libpff_file_signal_abort, f()); }

 private:
  libpff_file_t* f() const { return file_.get(); }
  LibpffFile file_;
};

}  // namespace

FakeItem* FakeItemOf(const SourceItem* item) {
  const auto* fake = dynamic_cast<const FakeSourceItem*>(item);
  return fake == nullptr ? nullptr : FakeLibpff::Current().ItemOf(fake->handle());
}

SourceItemPtr FakeSourceItemOf(FakeItem& item) { return Wrap(FakeLibpff::Current().NewHandle(&item)); }

ArchiveSourcePtr OpenFakeSource(const std::string& path, std::string& error) {
  const std::wstring wide = platform::Utf8ToWide(path);
  if (LibpffResult(A().libpff_check_file_signature_wide, wide.c_str()) == 0) {
    error = kNoArchiveSignature;
    return nullptr;
  }
  LibpffFile file;
  if (!file.Initialize()) {
    error = kErrInitializeFailed;
    return nullptr;
  }
  std::string printed;
  if (!file.Open(wide.c_str(), &printed)) {
    error = printed;
    return nullptr;
  }
  return std::make_unique<FakeSource>(std::move(file));
}

}  // namespace tovrin::testing
