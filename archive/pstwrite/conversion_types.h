// What the callers of a conversion (ConvertOstToPst in pst_export.h) share
// with the PST writing below it: the filter they hand in, what they get back
// (the items left out, the messages written), the size of a chunk, and the
// writer search they may run before a conversion. pst_export.h offers all of
// it to the engine's callers; the writing includes this header and never the
// public one, so that it stands below it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovrin {

// Leaves a message out of the written PST when it returns true. It receives
// the message identity of the collection pass: the folder path below the mail
// root (empty for the mail root itself, names joined by '\', sibling folders
// of the same name told apart as ChildFolderPaths does) and the index among
// all sub-messages of that folder. Called once per e-mail item per chunk
// pass, so every chunk asks again about every message, on the conversion's
// own thread while the thread that called ConvertOstToPst waits for it.
using MessageSkipFilter = std::function<bool(const std::wstring& folderPath, int32_t indexInFolder)>;

// At most this many messages go to one writer run.
inline constexpr int kManifestChunkSize = 2000;

// Something of the source that the last conversion on this thread could not
// write as the source holds it: a damaged message, attachment or value, left
// out so that everything else is written.
struct LeftOutItem {
  // The item's identity as the filter receives it; index -1: the folder's
  // (or, with an empty path, the store's) own properties, or an item the
  // writer left out, which `what` names by its place in the manifest.
  std::wstring folderPath;
  int32_t index = -1;
  // What was left out and why, in English.
  std::string what;
};

// What an item left out whole says, and how what the writer left out
// begins (followed by the manifest member and what is wrong with it).
inline constexpr char kLeftOutWholeItem[] = "the item could not be read";
inline constexpr char kLeftOutByWriterStart[] = "the writer left out ";

// The messages of the source that an output holds, by the identity the
// filter receives: those of every chunk the writer committed to the output,
// less any the writer left out. A message the filter let through is not
// among them when its chunk was never written (the write was stopped or
// failed before it), so this, not the filter's answers, says what lies on
// disk.
class WrittenMessages {
 public:
  void Add(const std::wstring& folderPath, int32_t indexInFolder);
  bool Contains(const std::wstring& folderPath, int32_t indexInFolder) const;
  size_t Size() const { return size_; }
  void Clear();

 private:
  // Indices per folder path, ascending: chunks add them in walk order.
  std::unordered_map<std::wstring, std::vector<int32_t>> byFolder_;
  size_t size_ = 0;
};

// Environment variables that name the writer and the seed PST, searched
// before the places beside the program.
inline constexpr char kPstWriterExeEnv[] = "BX_PST_WRITER_EXE";
inline constexpr char kPstWriterSeedEnv[] = "BX_PST_WRITER_SEED";

// The writer: $BX_PST_WRITER_EXE when it names something, else the first
// existing candidate below the program's folder; empty when none exists.
std::wstring FindPstWriterExe();

// The seed PST: $BX_PST_WRITER_SEED, else the first existing candidate; empty
// when none exists.
std::wstring FindSeedPst();

// True when something exists under both paths (after '\' became '/'); the
// error text is then untouched. False with the English text that names the
// first missing one.
bool CheckPstWriter(const std::wstring& writer, const std::wstring& seed, std::string& error);

}  // namespace tovrin
