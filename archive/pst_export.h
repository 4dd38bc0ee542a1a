// Writing a new PST from a PST or OST source, less the e-mail messages a
// caller's filter leaves out. The engine does not write the PST
// format itself: it describes folders, messages and attachments in a compact
// JSON manifest, stores each attachment as a file of its own, and has our
// writer program (pst_writer_launcher.h) build the PST from the manifest and
// an empty seed PST. Large sources go in chunks of kManifestChunkSize
// messages, each chunk one writer run that adds its messages to the PST
// written so far; the next chunk's files are made while that run goes on,
// and written to disk on a thread of their own (pstwrite/chunk_files.h).
//
// A conversion opens the source with an archive source of its own, keeps
// its work files in one fixed folder under the engine's temporary folder
// (so only one conversion may run at a time in a process) and removes them
// again. The caller waits for it to end, also while the writer runs; it
// does its work on a thread it starts for itself (see ConvertOstToPst).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/pstwrite/manifest_writer.h"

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

// When set, the first chunk's manifest is also copied to the path it names
// (a diagnostic aid).
inline constexpr char kDumpManifestEnv[] = "BX_PST_DUMP_MANIFEST";

// The work folder below GetEngineTempBase() and the names inside it.
inline constexpr wchar_t kWorkFolderName[] = L"bxwork/";
inline constexpr wchar_t kAttachmentFolderName[] = L"att/";
inline constexpr wchar_t kManifestFileName[] = L"manifest.json";
inline constexpr wchar_t kChunkOutputFileName[] = L"chunk_out.pst";

// The engine log events of a conversion.
inline constexpr char kManifestLogEvent[] = "ost_manifest";
inline constexpr wchar_t kWriterMissingLogEvent[] = L"pst_writer_missing";

// The failure texts of ConvertOstToPst. Texts handed on from the libpff
// loader, libpff itself and the writer launcher stay as those wrote them.
inline constexpr char kConvertNullPath[] = "ConvertOstToPst: null path argument";
inline constexpr char kConvertLibpffNotAvailable[] = "ConvertOstToPst: libpff.so not available";
inline constexpr char kConvertBadSignature[] = "ConvertOstToPst: not a valid OST/PST file (bad signature).";
inline constexpr char kConvertInitializeFailed[] = "ConvertOstToPst: libpff_file_initialize failed.";
inline constexpr char kConvertCannotOpen[] = "ConvertOstToPst: cannot open source (unsupported/encrypted/corrupt).";
inline constexpr char kConvertNoRootFolder[] = "ConvertOstToPst: no root folder in source.";
inline constexpr char kConvertCannotCreateManifest[] = "ConvertOstToPst: cannot create manifest.json";
inline constexpr char kConvertCannotWriteManifest[] = "ConvertOstToPst: cannot write manifest.json";
inline constexpr char kConvertWriterFailed[] = "ConvertOstToPst: pst_writer failed";
inline constexpr char kConvertCannotFinalize[] = "ConvertOstToPst: cannot finalize output chunk";
inline constexpr char kConvertNothingToWrite[] = "ConvertOstToPst: source has no mail messages to convert.";

// Writes `output` from `source`: its e-mail messages less those `filter`
// leaves out and, in a full copy (see below), every item of every other
// class as well, which no filter is asked about.
//   writer, seed: null or empty searches them (FindPstWriterExe, FindSeedPst);
//     a given path is used as it is.
//   maxMessages: at most this many messages in walk order; below 1 means all.
//   includeImages: false leaves out attachments with a content id and every
//     <img> tag of the HTML bodies.
//   filter: null writes every e-mail message. A filter that is a
//     SkipUnlessRemoved (removed_messages.h) writes the archive of removed
//     duplicates: e-mail only, never the items of other classes.
// True: the output holds at least one item; the calling thread's last
// error (GetLastEngineError) is empty. False: the last error says why; an
// existing output is untouched when the failure came before the first writer
// run, and holds the chunks written so far when a later chunk failed.
//
// A full copy also carries every property of every object raw, every body
// format, folders' associated contents, the folder tree from the store's IPM
// subtree with the folders beside it, and the store's own properties. It
// needs a writer that reads those members; it is on unless the environment
// turns it off (kFullCopyEnv in archive/pstwrite/full_copy.h).
bool ConvertOstToPst(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                     int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter);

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

// What the last ConvertOstToPst on this thread left out, in write order;
// empty after a conversion that wrote everything it read. Each is also
// logged as the engine event "write_left_out".
const std::vector<LeftOutItem>& GetLastLeftOut();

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

// The messages the last ConvertOstToPst on this thread left in its output,
// also after a failure or an early end (the chunks written before it).
// Every item of a folder's "messages" array counts; associated contents do
// not.
const WrittenMessages& GetLastWritten();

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

// The HTML without its img tags: from each "<img" (any letter case, a longer
// tag name included) through the next '>' is dropped; without a following
// '>' the rest of the text goes.
std::string RemoveImgTags(const std::string& html);

}  // namespace tovrin
