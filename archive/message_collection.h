// Collecting every e-mail message of a PST or OST archive in one pass, for the
// duplicate search, and the per-thread last error that the engine's batch
// operations (collection, PST writing, attachment extraction, PDF export)
// report their failures through.
//
// Collection opens the archive with an archive source of its own, so it
// neither uses nor disturbs an archive that another thread holds open. Each
// message is read, hashed and reduced to a CollectedMessage on its own (a few
// at once, on helper threads, where the source allows), then packed into the
// compact collection: bodies are never kept, so memory grows with the number
// of messages, not with their size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/collected_messages.h"
#include "platform/result.h"

namespace tovrin {

// The failure texts of CollectPstMessages. Texts handed on from the libpff
// loader stay as the loader wrote them.
inline constexpr char kCollectNullPath[] = "CollectPstMessages: null path argument";
inline constexpr char kCollectLibpffNotAvailable[] = "CollectPstMessages: libpff.so not available";
inline constexpr char kCollectInitializeFailed[] = "CollectPstMessages: libpff_file_initialize failed.";
inline constexpr char kCollectCannotOpen[] = "CollectPstMessages: cannot open source (unsupported/encrypted/corrupt).";
inline constexpr char kCollectNoRootFolder[] = "CollectPstMessages: no root folder in source.";

// The engine log event under which a batch operation's error is written.
inline constexpr char kEngineErrorEvent[] = "error";

// Reads every e-mail item (libpff item types 11 and 12) below the mail root
// of the archive at `pstPath` (and, in a full copy, beside it) into `out`,
// which is emptied first and then filled in walk order: a folder's messages
// by index, then each sub-folder with everything below it. The walk is the
// one PST writing takes (archive/walk/mail_walk.h), so both give every
// message the same identity. Items, folders or properties that cannot be
// read are skipped or left empty; a fault inside libpff while one message is
// read drops that message alone (it is then never taken for a duplicate).
// True: `out` holds one record per message read, possibly none, and the
// calling thread's last error is empty. False: the archive could not be
// loaded, opened or given a root folder (or an argument is null or empty);
// `out` is empty and the thread's last error says why (see the texts above).
//
// `progress`, when set, is told after every e-mail item how many the
// collection has handled (read, or dropped after a fault) and how many the
// walk has listed so far. The walk lists folder after folder while the
// messages are read, so `listed` is the whole archive's count only once the
// last folder is reached; `handled` never passes it. Called on the calling
// thread, once per message: it must be cheap.
using CollectProgress = std::function<void(int64_t handled, int64_t listed)>;
bool CollectPstMessages(const wchar_t* pstPath, CollectedMessages* out,
                        const CollectProgress& progress = nullptr);

// The same, with up to `helpers` threads reading the messages while the walk
// lists the archive, when the loaded library lets several threads read
// distinct items of the file at once (our own reader does; 0: the walk reads
// every message itself). The records are the same either way;
// CollectPstMessages uses as many helpers as the processors allow, up to
// three.
bool CollectPstMessagesWith(const wchar_t* pstPath, CollectedMessages* out, int helpers,
                            const CollectProgress& progress = nullptr);

// What CollectPstMessagesWith does for a path that is not empty, answering
// with the records or the text of why there are none instead of the
// thread's last error, which it leaves alone (and logs nothing of).
using Collection = platform::Result<CollectedMessages, std::string>;
Collection CollectArchiveMessages(const std::wstring& path, int helpers, const CollectProgress& progress = nullptr);

// The same, each record a value of its own: for callers that hold a few
// messages and change them (the compact collection is read-only).
bool CollectPstMessages(const wchar_t* pstPath, std::vector<CollectedMessage>* out,
                        const CollectProgress& progress = nullptr);
bool CollectPstMessagesWith(const wchar_t* pstPath, std::vector<CollectedMessage>* out, int helpers,
                            const CollectProgress& progress = nullptr);

// The calling thread's last error as UTF-8; "" when its last batch operation
// succeeded or none ran. Valid until the thread's next batch operation or its
// end.
const char* GetLastEngineError();

// Stores `text` as the calling thread's last error; a non-empty text is also
// written to the engine log under kEngineErrorEvent. "" clears the error and
// logs nothing.
void SetLastEngineError(const std::string& text);

}  // namespace tovrin
