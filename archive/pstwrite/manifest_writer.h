// Writing manifest.json, the description of a PST that our writer program
// builds the file from: compact UTF-8 JSON whose member names come from
// manifest_names.h. The engine's PST writing streams its manifests through
// this class, and so do the test-archive generator and the tests that need
// a manifest, so that every manifest is spelled one way.
//
// The text grows in memory; the caller takes it out when it likes (Take),
// so that a large manifest can go to its file piece by piece. A Mark taken
// before an object lets the caller drop that object again (Rewind), for a
// message that could not be read whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The bytes as a JSON string body: '"' and '\' escaped, \b \f \n \r \t for
// those controls, "\u00XX" (lower-case hex) for the other bytes below 0x20;
// every other byte, UTF-8 sequences included, copied unchanged.
std::string JsonEscape(const std::string& bytes);

// A recipient object's "type".
enum class ManifestRecipientType { kTo, kCc, kBcc };

class ManifestWriter {
 public:
  // Where an object began: Rewind drops everything written since.
  struct Mark {
    size_t textSize = 0;
    size_t taken = 0;
    std::vector<bool> firsts;
    bool valueDue = false;
  };

  // --- the top level: {"compatibilityMode":..., "root":{...}, ...} ---------
  void BeginManifest();
  // The mail root: a folder object without "name"; EndFolder ends it.
  void BeginRoot();
  // "store":{"props":[...]}: BeginStore, props, EndStore.
  void BeginStore();
  void EndStore();
  // "rootFolder":{"props":[...]}: BeginRootFolder, props, EndStore.
  void BeginRootFolder();
  // "outside":[folder objects]
  void BeginOutside();
  void EndOutside();
  void EndManifest();

  // --- folder objects -------------------------------------------------------
  // {"name":...  (a nameless folder is written as "Folder").
  void BeginFolder(const std::string& name);
  void FolderNid(uint32_t nodeId);
  // "search":true: the folder is a search folder (it has no arrays).
  void FolderIsSearch();
  // The arrays of a folder: BeginX, its elements, EndArray.
  void BeginMessages();
  void BeginFolders();
  void BeginAssociated();
  void EndArray();
  void EndFolder();

  // --- message objects ------------------------------------------------------
  // {"subject":...
  void BeginMessage(const std::string& subject);
  void BodyHtml(const std::string& html);
  void BodyPlain(const std::string& plain);
  void From(const std::string& name, const std::string& email);
  void BeginRecipients();  // then Recipient objects, EndArray
  // {"name":...,"email":...,"type":...  ; EndObject ends it (after its props).
  void BeginRecipient(const std::string& name, const std::string& email, ManifestRecipientType type);
  // "date":"2020-01-02T03:04:05Z" (our own digits: nothing is escaped).
  void Date(const std::string& isoDate);
  void Read(bool read);
  void BeginAttachments();  // then attachment objects, EndArray
  void AttachmentColumns(const std::vector<uint32_t>& tags);
  void EndMessage();

  // --- attachment objects ---------------------------------------------------
  // {"path":...,"name":...[,"cid":...][,"mime":...]  (empty cid and mime are
  // left out); EndObject ends it.
  void BeginFileAttachment(const std::string& path, const std::string& name, const std::string& contentId,
                           const std::string& mime);
  // {"name":...  for an attachment known by its properties alone (its data
  // could not be had); EndObject ends it.
  void BeginBareAttachment(const std::string& name);
  // {"name":...,"message":  then a message object, then EndObject.
  void BeginMessageAttachment(const std::string& name);
  void EndObject();

  // --- raw properties -------------------------------------------------------
  // "props":[ ... ] in the object being written; elements through Prop.
  void BeginProps();
  // One property, `tag` = (id << 16) | type, with its bytes as stored
  // (`data`) or in a file (`file`, not empty).
  struct Prop {
    uint32_t tag = 0;
    std::string_view data;
    std::string file;
    // A named property: its GUID as text and either its number or its name.
    std::string guid;
    bool hasLid = false;
    uint32_t lid = 0;
    std::string name;
    // Which of the source's ids of this name (see kNameRank).
    uint16_t nameRank = 0;
  };
  void WriteProp(const Prop& prop);

  // --- the text -------------------------------------------------------------
  // `element`, one whole object written by a writer of its own (which starts
  // with no comma), as the next element of the array being written.
  void AppendElement(std::string_view element);
  Mark Here() const;
  void Rewind(const Mark& mark);
  // The text written since the last Take; it is gone from the writer.
  std::string Take();
  // The same into `text`, whose room the writer keeps for what follows: a
  // writer taken from again and again with one string allocates no more
  // once both have grown.
  void TakeInto(std::string& text);
  // The same appended to `text`; the writer keeps its room whatever the
  // size of `text`'s.
  void MoveTextTo(std::string& text);
  size_t Pending() const { return text_.size(); }

 private:
  void Comma();
  void Key(const char* name);
  void Open(char bracket);
  void Close(char bracket);
  void String(const std::string& value);

  std::string text_;
  size_t taken_ = 0;         // bytes handed out by Take so far
  std::vector<bool> firsts_;  // per open object or array: nothing written in it yet
  bool valueDue_ = false;     // a member was named and its object value comes next
};

}  // namespace tovrin
