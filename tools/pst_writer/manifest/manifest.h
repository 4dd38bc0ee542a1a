// The writer's input: the folder tree and the messages the archive engine
// describes in manifest.json. The tree is read at once; messages are kept as
// positions in the text and read one at a time, so that a large manifest
// never sits in memory as objects.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "pstformat/ndb/bytes.h"

namespace pstformat {

// Folder names longer than this are refused: Outlook's own limit for a
// folder's display name.
constexpr size_t kMaxFolderNameLength = 255;

// Warnings beyond this many are counted, not listed.
constexpr size_t kMaxListedWarnings = 50;

// How deep attached messages may nest (a message attached to a message
// attached to ...); the engine leaves deeper ones out.
constexpr int kMaxAttachedMessageDepth = 32;

// How deep folders may nest below the mail root (or below the store's root
// folder, for folders beside the mail root): the engine's folder walk stops
// at this depth.
constexpr int kMaxFolderDepth = 256;

// A raw property as the manifest gives it: the value as the source stores it,
// either inline or in a file (streamed, never held whole). A named property
// (id 0x8000 and above) carries its name; its id in this file is found or
// made in the store's name-to-id map when it is written.
struct ManifestProp {
  uint32_t tag = 0;    // property id << 16 | type; the id is the source's
  Bytes data;          // "data", decoded
  std::string file;    // "file": the value is this file's content
  uint64_t fileSize = 0;
  bool named = false;
  std::array<uint8_t, 16> guid{};  // as stored: the first three fields little-endian
  bool byName = false;             // "propName" rather than "lid"
  uint32_t lid = 0;
  std::u16string name;
  uint16_t nameRank = 0;  // "nameRank": which of the source's ids of this name
  uint16_t fileId = 0;    // a named property's id in this file, once found (0: not yet)
  uint16_t id() const { return static_cast<uint16_t>(tag >> 16); }
  uint16_t type() const { return static_cast<uint16_t>(tag & 0xFFFF); }
  uint64_t size() const { return file.empty() ? data.size() : fileSize; }
};

struct ManifestFolder {
  // The display name the folder gets: its raw display name (0x3001) when it
  // has one, else "name". Empty for the manifest's root (the mail root).
  std::u16string name;
  std::string member;   // where it is in the manifest, e.g. root.folders[2]
  std::vector<size_t> messages;    // byte positions of its message objects
  std::vector<size_t> associated;  // ... and of its associated contents
  std::vector<ManifestFolder> folders;
  bool hasNid = false;
  uint32_t nid = 0;  // the folder's node id in the source
  std::vector<ManifestProp> props;
  bool search = false;  // a search folder: no messages, associated items or folders
};

enum class RecipientType : uint32_t { kTo = 1, kCc = 2, kBcc = 3 };

struct ManifestRecipient {
  std::u16string name;
  std::u16string email;
  RecipientType type = RecipientType::kTo;
  std::vector<ManifestProp> props;
};

struct ManifestMessage;

struct ManifestAttachment {
  std::string path;  // the file that holds the data, as the manifest names it
  uint64_t size = 0;  // the file's size when the manifest was checked
  std::u16string name;
  std::u16string contentId;
  std::u16string mime;
  // An attached message in place of a file (then `path` is empty).
  std::unique_ptr<ManifestMessage> message;
  // Raw properties; an attachment may consist of them alone (no file, no
  // attached message), as an attachment by reference does.
  std::vector<ManifestProp> props;
};

struct ManifestMessage {
  std::u16string subject;
  std::string bodyHtml;  // UTF-8, as given
  std::u16string bodyPlain;
  bool hasHtml = false;
  bool hasPlain = false;
  std::u16string fromName;
  std::u16string fromEmail;
  std::vector<ManifestRecipient> recipients;
  uint64_t filetime = 0;  // 0: the message has no date
  bool read = true;
  std::vector<ManifestAttachment> attachments;
  // Columns the attachment table has beside those its rows' properties give
  // (tags: id << 16 | type).
  std::vector<uint32_t> attachmentColumns;
  std::vector<ManifestProp> props;
};

// Where a message is: its folder, its index there (among the associated
// contents when `associated`) and where its object starts in the text.
struct MessagePlace {
  const ManifestFolder* folder = nullptr;
  size_t index = 0;
  bool associated = false;
  size_t offset = 0;
};

class Manifest {
 public:
  ManifestFolder root;
  std::vector<ManifestFolder> outside;  // folders beside the mail root
  std::vector<ManifestProp> storeProps;
  std::vector<ManifestProp> rootFolderProps;  // the store's root folder's own
  size_t folderCount = 0;
  size_t messageCount = 0;
  std::vector<std::string> warnings;  // repaired text, each naming the member
  size_t warningCount = 0;            // all of them, also those not listed
  bool warningsClosed = false;        // set once every message has been checked
  // Messages left out because a member of theirs is bad (a damaged
  // source's value the engine could not tell apart): each bad member and
  // what is wrong with it, in manifest order. The rest of the manifest is
  // written; Messages() no longer lists these.
  std::vector<std::string> leftOut;
  std::unordered_set<size_t> leftOutAt;  // their byte positions

  // Reads message `index` of `folder` (of its associated contents when
  // `associated`), checking each member and the attachment files. Throws
  // PstError kBadInput naming the member and its byte position, kIo when an
  // attachment file cannot be opened or read. Repairs are added to
  // `warnings`.
  ManifestMessage ReadMessage(const ManifestFolder& folder, size_t index, bool associated = false);

  // Every message in the order a run writes them: the mail root's tree, then
  // the folders beside it; in each folder its messages, its associated
  // contents, then its sub-folders.
  std::vector<MessagePlace> Messages() const;
  // How errors and repairs name a message: root.folders[2].messages[5].
  static std::string MemberOf(const MessagePlace& place);

  // Lets the system drop the pages of the text before `offset`, which will
  // not be needed again soon (the text of a large manifest is mapped).
  void ReleaseBefore(size_t offset);

  void Warn(std::string text);

  struct Text;  // the manifest's bytes, owned or mapped
  std::shared_ptr<Text> text;

  // Reads the message at `place` for the writing pass, on any thread, noting
  // its repairs in `repairs`, which TakeRepairs gives this manifest in the
  // message's turn. Throws as ReadMessage does.
  ManifestMessage ReadMessageAgain(const MessagePlace& place, Manifest& repairs) const;
  // One message's repairs, taken in manifest order (none once every
  // message has been checked: the check took them).
  void TakeRepairs(Manifest& repairs);
  // Reads the message at `place` in its turn of the writing pass. A message
  // with a bad member is left out (nullopt), as the check leaves it out.
  // Throws as ReadMessage does; a text that is not valid JSON anywhere is
  // reported as such, as checking the whole text first would have.
  std::optional<ManifestMessage> ReadInTurn(const MessagePlace& place);

  // Checks every message once (a manifest loaded with
  // MessageCheck::kWhileWriting), leaving out those with a bad member.
  // Throws as ParseManifest does.
  void CheckMessages();
};

// How many times this process has read a message from manifest text (to
// check it or to write it): a run that reads one twice pays for it twice.
size_t MessageReadsSoFar();

// When a manifest's messages are checked: all of them as it is loaded, so
// that a bad one is known before anything is written, or each in its turn
// as it is read for writing (ReadInTurn), so that each is read once, for a
// run whose output is thrown away or rolled back whole when it fails.
enum class MessageCheck { kFirst, kWhileWriting };

// Parses manifest text: the whole tree, and every message checked once.
// Throws PstError kBadInput naming the member (as a path such as
// root.folders[2].name) and the byte position of what is wrong, kIo when an
// attachment file cannot be opened.
Manifest ParseManifest(const std::string& text);

// Reads and parses the manifest file. Throws kIo when it cannot be read,
// kBadInput and kIo as ParseManifest.
Manifest LoadManifest(const std::string& path, MessageCheck check = MessageCheck::kFirst);

// How many threads a run reads and builds messages on (itself among them):
// the processors no other thread of the machine is ready to use when the
// run starts, at least one and at most eight, or what PST_WRITER_THREADS
// says (1 to 64; 1 does everything on one thread, as tests compare). A
// builder without a processor of its own only takes turns with the others,
// and each costs the run its own few megabytes of fresh memory, which the
// system must clear first: on a machine busy with other work one thread
// wrote a chunk sooner than eight, with 40% less processor time.
inline constexpr char kWriterThreadsEnv[] = "PST_WRITER_THREADS";
unsigned WriterThreads();

// The rule WriterThreads() follows: `processors` usable, `othersRunnable`
// threads of the machine ready to run besides the asking one.
unsigned ThreadsForRunnable(unsigned processors, unsigned othersRunnable);

// Helper threads that wait on `changed` for work until `stop` is set: when
// this goes out of scope, on every way out, `stop` is set under `mutex`,
// they are woken and joined.
class HelperThreads {
 public:
  HelperThreads(std::mutex& mutex, std::condition_variable& changed, bool& stop)
      : mutex_(mutex), changed_(changed), stop_(stop) {}
  ~HelperThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  // Starts up to `count` threads running `work`; fewer, or none, when the
  // system has no more to give (the caller then does the rest itself).
  void Start(size_t count, const std::function<void()>& work) {
    try {
      for (size_t t = 0; t < count; ++t) threads_.emplace_back(work);
    } catch (const std::system_error&) {
    }
  }
  bool empty() const { return threads_.empty(); }

 private:
  std::mutex& mutex_;
  std::condition_variable& changed_;
  bool& stop_;
  std::vector<std::thread> threads_;
};

// A manifest date ("2024-03-05T14:07:09Z", fractional seconds and a UTC
// offset allowed) as a FILETIME. False when it is not a date.
bool ParseIsoDate(std::string_view text, uint64_t& filetime);

}  // namespace pstformat
