#include "archive/pst_export.h"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/heap_trim.h"
#include "archive/pstwrite/chunk_loop.h"
#include "archive/pstwrite/conversion.h"
#include "archive/pstwrite/full_copy.h"
#include "archive/walk/mail_walk.h"
#include "archive/pstwrite/message_jobs.h"
#include "archive/walk/source_readers.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/walk/shared_source.h"
#include "archive/pstwrite/work_folder.h"
#include "archive/message_collection.h"
#include "archive/pst_archive.h"
#include "archive/source/engine_source.h"
#include "archive/source/fallback_source.h"
#include "archive/removed_messages.h"
#include "enginecore/engine_log.h"
#include "enginecore/engine_folders.h"
#include "platform/thread_start.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

thread_local std::vector<LeftOutItem> tLeftOut;
thread_local WrittenMessages tWritten;

// Opens the source: the one the collection of the same run, or the write
// before this one, left open (shared_source.h), else one of its own. Null
// with the error text in `error`.
ArchiveSourcePtr OpenSource(const std::wstring& path, std::string& error) {
  ArchiveSourcePtr source = TakeSharedSource(path);
  if (source) return source;
  OpenedSource opened = OpenEngineSource(platform::NarrowPath(path));
  if (opened) return std::move(opened).value();
  const std::string& openError = opened.error();
  if (openError == kNeedsLibpff) {
    error = kConvertLibpffNotAvailable;
  } else if (openError == kNoArchiveSignature) {
    error = kConvertBadSignature;
  } else if (openError == kErrInitializeFailed) {
    error = kConvertInitializeFailed;
  } else {
    error = openError.empty() ? std::string(kConvertCannotOpen) : openError;
  }
  return nullptr;
}

// Whether the write leaves its source open for the one that may follow: the
// archive of removed duplicates is the last read of a run's source, any
// other write keeps the file open.
bool KeepsSourceOpen(const MessageSkipFilter* filter) {
  return filter == nullptr || filter->target<SkipUnlessRemoved>() == nullptr;
}

// Parks the walk's file for the next write when it goes (when `park`), before
// the walk frees its items, which need the file open.
class ParkSourceOnExit {
 public:
  ParkSourceOnExit(MailWalk& walk, const std::wstring& path, const SourceIdentity& identity, bool park)
      : walk_(walk), path_(path), identity_(identity), park_(park) {}
  ~ParkSourceOnExit() {
    if (park_) ParkSharedSource(path_, identity_, walk_.TakeSource());
  }
  ParkSourceOnExit(const ParkSourceOnExit&) = delete;
  ParkSourceOnExit& operator=(const ParkSourceOnExit&) = delete;

 private:
  MailWalk& walk_;
  const std::wstring& path_;
  SourceIdentity identity_;
  bool park_;
};

// Starts the helper threads that write the messages where the source lets
// several threads read the file, into `jobs`. Returns them, or null when
// none helps.
MessageJobs* StartMessageJobs(const MailWalk& walk, const ConversionOptions& options,
                              std::optional<MessageJobs>& jobs) {
  if (const int helpers = options.helpers >= 0 ? options.helpers : HelpersBesideTheWalk();
      helpers > 0 && walk.Source().ReadsConcurrently()) {
    jobs.emplace(walk, helpers);
  }
  return jobs && jobs->Helping() ? &*jobs : nullptr;
}

// A failed conversion that wrote nothing.
Conversion Failed(std::string text) { return Conversion{platform::Fail(std::move(text)), {}, {}}; }

}  // namespace

Conversion ConvertArchive(const std::wstring& sourcePath, const std::wstring& output, const std::wstring& writer,
                          const std::wstring& seed, int32_t maxMessages, bool includeImages,
                          const MessageSkipFilter* filter, const ConversionOptions& options) {
  std::string error;
  const SourceIdentity identity = IdentifySource(sourcePath);
  ArchiveSourcePtr opened = OpenSource(sourcePath, error);
  if (!opened) return Failed(error);
  SourceItemPtr root;
  if (opened->RootFolder(root) != Got::kValue || !root) return Failed(kConvertNoRootFolder);

  // Removes the work files on every way out below, after the walk and the
  // helpers have ended.
  const ConversionWorkFolder work(platform::NarrowPath(GetEngineTempBase()));

  ChunkLoopInput input;
  input.ansiCodepage = ReadFileAnsiCodepage(*opened);
  MailWalkOptions walkOptions;
  walkOptions.fullCopy = options.fullCopy;
  MailWalk walk(std::move(opened), std::move(root), walkOptions);
  const ParkSourceOnExit park(walk, sourcePath, identity, KeepsSourceOpen(filter));
  walk.Scan(nullptr);
  // The helpers end, and free their items, before the file is parked or
  // closed.
  std::optional<MessageJobs> jobs;
  input.jobs = StartMessageJobs(walk, options, jobs);

  input.seedPath = !seed.empty() ? seed : FindSeedPst();
  input.writerPath = !writer.empty() ? writer : FindPstWriterExe();
  if (!CheckPstWriter(input.writerPath, input.seedPath, error)) {
    LogEventW(kWriterMissingLogEvent, DescribePstWriterSearch().c_str());
    return Failed(error);
  }

  input.walk = &walk;
  input.work = &work;
  input.outputPath = NormaliseSlashes(output);
  input.maxMessages = maxMessages;
  input.includeImages = includeImages;
  input.filter = filter;
  input.options = options;
  ChunkLoopResult written = WriteChunks(input);
  Conversion done{{}, std::move(written.leftOut), std::move(written.messages)};
  if (!written.error.empty()) {
    done.status = platform::Fail(std::move(written.error));
  } else if (written.written == 0) {
    done.status = platform::Fail(kConvertNothingToWrite);
  }
  return done;
}

ConversionOptions DefaultConversionOptions(const MessageSkipFilter* filter) {
  ConversionOptions options;
  options.fullCopy = FullCopyEnabled();
  options.emailOnly = !options.fullCopy || (filter != nullptr && filter->target<SkipUnlessRemoved>() != nullptr);
  return options;
}

bool ConvertOstToPstWith(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                         int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter,
                         const ConversionOptions& options) {
  // The conversion runs on a thread of its own while the caller waits: the
  // allocator gives a new thread a heap of its own, so what the conversion
  // allocates does not land among the holes that earlier work left in the
  // caller's heap (a duplicate run collects the whole archive first and
  // keeps its result in between), and everything it allocates is freed
  // before it ends, which leaves that heap clean for the next one. Memory
  // that earlier work freed is handed back as the conversion starts, and
  // what the conversion freed once it has ended, so that the two heaps do
  // not add up; both aside (heap_trim.h), neither waited for. The clean heap
  // counts most for an archive our reader refuses, which Debian's libpff
  // reads instead: libpff builds its item tree with a search from the root
  // for every item, and that search runs about twice as slow in a heap full
  // of holes.
  SetLastEngineError({});
  tLeftOut.clear();
  tWritten.Clear();
  if (source == nullptr || *source == L'\0' || output == nullptr || *output == L'\0') {
    SetLastEngineError(kConvertNullPath);
    return false;
  }
  const std::wstring writerPath = writer != nullptr ? std::wstring(writer) : std::wstring();
  const std::wstring seedPath = seed != nullptr ? std::wstring(seed) : std::wstring();
  auto convert = [&] {
    return ConvertArchive(source, output, writerPath, seedPath, maxMessages, includeImages, filter, options);
  };
  TrimHeapAside();
  std::optional<Conversion> done;
  try {
    std::thread conversion([&] {
      platform::OnThreadStart();
      done.emplace(convert());
    });
    conversion.join();
    TrimHeapAside();
  } catch (const std::system_error&) {
    // No thread to be had: the conversion runs here, only slower.
    done.emplace(convert());
  }
  tLeftOut = std::move(done->leftOut);
  tWritten = std::move(done->written);
  if (!done->status) SetLastEngineError(done->status.error());
  return done->status.ok();
}

const std::vector<LeftOutItem>& GetLastLeftOut() { return tLeftOut; }

const WrittenMessages& GetLastWritten() { return tWritten; }

bool FailedForWantOfSpaceIn(std::string_view error, std::string_view folder) { return NoSpaceIn(error, folder); }

bool ConvertOstToPst(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                     int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter) {
  return ConvertOstToPstWith(source, output, writer, seed, maxMessages, includeImages, filter,
                             DefaultConversionOptions(filter));
}

}  // namespace tovrin
