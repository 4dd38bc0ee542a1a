// The writer's input: the folder tree and the messages the archive engine
// describes in manifest.json. The tree is read at once; messages are kept as
// positions in the text and read one at a time, so that a large manifest
// never sits in memory as objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pstw {

// Folder names longer than this are refused: Outlook's own limit for a
// folder's display name.
constexpr size_t kMaxFolderNameLength = 255;

// Warnings beyond this many are counted, not listed.
constexpr size_t kMaxListedWarnings = 50;

// How deep attached messages may nest (a message attached to a message
// attached to ...); the engine leaves deeper ones out.
constexpr int kMaxAttachedMessageDepth = 32;

struct ManifestFolder {
  std::u16string name;  // empty for the manifest's root (the mail root)
  std::string member;   // where it is in the manifest, e.g. root.folders[2]
  std::vector<size_t> messages;  // byte positions of its message objects
  std::vector<ManifestFolder> folders;
};

enum class RecipientType : uint32_t { kTo = 1, kCc = 2, kBcc = 3 };

struct ManifestRecipient {
  std::u16string name;
  std::u16string email;
  RecipientType type = RecipientType::kTo;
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
};

class Manifest {
 public:
  ManifestFolder root;
  size_t folderCount = 0;
  size_t messageCount = 0;
  std::vector<std::string> warnings;  // repaired text, each naming the member
  size_t warningCount = 0;            // all of them, also those not listed
  bool warningsClosed = false;        // set once every message has been checked

  // Reads message `index` of `folder`, checking each member and the
  // attachment files. Throws PstError kBadInput naming the member and its
  // byte position, kIo when an attachment file cannot be opened or read.
  // Repairs are added to `warnings`.
  ManifestMessage ReadMessage(const ManifestFolder& folder, size_t index);

  // Lets the system drop the pages of the text before `offset`, which will
  // not be needed again soon (the text of a large manifest is mapped).
  void ReleaseBefore(size_t offset);

  void Warn(std::string text);

  struct Text;  // the manifest's bytes, owned or mapped
  std::shared_ptr<Text> text;
};

// Parses manifest text: the whole tree, and every message checked once.
// Throws PstError kBadInput naming the member (as a path such as
// root.folders[2].name) and the byte position of what is wrong, kIo when an
// attachment file cannot be opened.
Manifest ParseManifest(const std::string& text);

// Reads and parses the manifest file. Throws kIo when it cannot be read,
// kBadInput and kIo as ParseManifest.
Manifest LoadManifest(const std::string& path);

// A manifest date ("2024-03-05T14:07:09Z", fractional seconds and a UTC
// offset allowed) as a FILETIME. False when it is not a date.
bool ParseIsoDate(const std::string& text, uint64_t& filetime);

}  // namespace pstw
