// The messaging layer: a message store on top of the node database. It opens
// a store (a copy of the seed), finds its folders, creates folders and
// rewrites only the nodes that change (each changed folder's property
// context and the hierarchy tables that gain rows), once, in Commit().
// Messages, recipients and attachments are property bags written through the
// same property-context and table code (see message.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pstformat/ltp/node_parts.h"
#include "pstformat/ltp/property.h"
#include "pstformat/ltp/table_context.h"
#include "pstformat/messaging/message.h"
#include "pstformat/messaging/name_map.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/ndb_writer.h"

namespace pstformat {

// The container class of a folder that holds mail.
inline constexpr char16_t kMailFolderClass[] = u"IPF.Note";

// A message's blocks built ahead of its turn (Store::PrepareMessage).
struct PreparedMessage;

// How Store::AddMessage files a message.
struct AddMessageOptions {
  // In the folder's associated contents table rather than its contents.
  bool associated = false;
  // Its blocks built ahead by PrepareMessage of the same message: placed
  // rather than built there; the file comes out the same.
  PreparedMessage* prepared = nullptr;
};

struct PreparedMessage {
  RecordedBlocks blocks;
  // The message node's data tree and its sub-node tree, its blocks recorded
  // last (where the adding thread would write them), by their stand-in bids:
  // all the adding thread needs of the message's parts.
  Bid data = 0;
  Bid sub = 0;
  // Its contents-table row, as the contents table of a new folder lays it
  // out; used when the folder's table has that layout.
  PreparedRow row;
};

// Every call that can fail answers with a Status or Result (status.h).
class Store {
 public:
  // Writes a new, empty Unicode store at `path` (which must not exist): the
  // message store, the name-to-id map, the root folder, the top of the
  // personal folders with Deleted Items, the search root and the table
  // templates. Fails with kIo.
  static Status CreateEmpty(const std::string& path);

  // Opens the store at `path` for changes. Fails with kIo when the file
  // cannot be opened, kDamaged when it is not a Unicode PST store this program can
  // extend (damaged, ANSI, no mail root). Without `verifyWhole` the seed's
  // B-trees are not walked first: only what is read or changed of them is
  // verified (for a file this program wrote a moment ago).
  Status Open(const std::string& path, bool verifyWhole = true);

  Nid MailRoot() const { return mailRoot_; }
  // The child folders of `folder` in the order of its hierarchy table.
  Result<std::vector<Nid>> Children(Nid folder);
  Result<std::u16string> FolderName(Nid folder);
  // Creates a folder named `name` under `parent`; returns its node id. A
  // new folder holds mail unless told otherwise: its container class, none
  // when null.
  Result<Nid> CreateFolder(Nid parent, const std::u16string& name,
                           const char16_t* containerClass = kMailFolderClass);
  // The search folders `parent`'s hierarchy table lists, in its order.
  Result<std::vector<Nid>> SearchFolders(Nid parent);
  // Creates a search folder named `name` under `parent` with the nodes every
  // search folder has: its properties, an empty search update queue, a
  // criteria object that names no search, and an empty search contents
  // table. Its results are not copied: they are what a search found among
  // another file's messages. Returns its node id.
  Result<Nid> CreateSearchFolder(Nid parent, const std::u16string& name, const char16_t* containerClass = nullptr);
  // Writes `m` into `folder` and lists it in the folder's contents table
  // (as `options` say); returns its node id. Fails with kIo.
  Result<Nid> AddMessage(Nid folder, const MessageModel& m, const AddMessageOptions& options = {});
  // Builds a message's blocks and sub-node tree ahead of its turn, on any
  // thread, for a file of the given encoding, and its contents-table row as
  // a new folder's table lays it out (a table of another layout makes the
  // row from the message in its turn; the values that go to the table's
  // heap are stored then in any case). Touches no store. Fails with kIo (an
  // attachment file that cannot be read), as AddMessage would.
  static Result<PreparedMessage> PrepareMessage(const MessageModel& m, uint8_t cryptMethod);
  uint8_t cryptMethod() const;

  // The properties of the message store and of a folder; `values` replace
  // the ones of their ids (a folder's row in its parent's hierarchy table
  // shows them too). Written in Commit(). Fail with kDamaged on a damaged
  // node. A bag stays where it is until the store is closed.
  Result<const PropertyBag*> StoreProps();
  Status SetStoreProps(const PropertyBag& values);
  Result<const PropertyBag*> FolderProps(Nid folder);
  Status SetFolderProps(Nid folder, const PropertyBag& values);
  // The store's record key: the provider id its entry ids carry.
  Result<Bytes> RecordKey();
  // The folder's parent (the root folder is its own; 0 for no folder).
  Result<Nid> Parent(Nid folder) const;
  // The store's name-to-id map, read on first use; written in Commit() when
  // names were added. Fails with kDamaged when it is damaged.
  Result<NameMap*> Names();

  // Writes every changed node, the B-trees, maps and header; `durable`
  // flushes to the disk (an intermediate commit of a file that is not yet
  // published needs no flush). Fails with kIo.
  Status Commit(bool durable = true);
  // Extends the file in place under an undo journal (NdbWriter::SetJournal).
  void SetJournal(UndoJournal* journal) { writer_.SetJournal(journal); }

 private:
  // Within the layer failures travel as PstError; these are the public
  // calls' bodies.
  static void CreateEmptyOrThrow(const std::string& path);
  void OpenOrThrow(const std::string& path, bool verifyWhole);
  std::vector<Nid> ChildrenOrThrow(Nid folder);
  std::u16string FolderNameOrThrow(Nid folder);
  Nid CreateFolderOrThrow(Nid parent, const std::u16string& name, const char16_t* containerClass);
  std::vector<Nid> SearchFoldersOrThrow(Nid parent);
  std::vector<Nid> ChildrenOfTypeOrThrow(Nid folder, uint32_t type);
  Nid CreateSearchFolderOrThrow(Nid parent, const std::u16string& name, const char16_t* containerClass);
  // Lists a new child folder (of either kind) in its parent's hierarchy
  // table, and flags the parent as having sub-folders.
  void AddChildRow(Nid parent, Nid child, const PropertyBag& props);
  Nid AddMessageOrThrow(Nid folder, const MessageModel& m, bool associated, PreparedMessage* prepared);
  static PreparedMessage PrepareMessageOrThrow(const MessageModel& m, uint8_t cryptMethod);
  const PropertyBag& StorePropsOrThrow();
  void SetStorePropsOrThrow(const PropertyBag& values);
  const PropertyBag& FolderPropsOrThrow(Nid folder);
  void SetFolderPropsOrThrow(Nid folder, const PropertyBag& values);
  Bytes RecordKeyOrThrow();
  Nid ParentOrThrow(Nid folder) const;
  NameMap& NamesOrThrow();
  void CommitOrThrow(bool durable);

  // A contents or associated contents table being added to. Rows are
  // appended in place; `table` holds the whole table only for a seed whose
  // table does not allow that.
  struct Contents {
    std::unique_ptr<TableAppender> appender;
    Table table;
    bool loaded = false;
    bool dirty = false;
  };
  struct FolderState {
    PropertyBag props;
    Table hierarchy;
    Contents contents;
    Contents associated;
    bool loaded = false;
    bool propsDirty = false;
    bool hierarchyDirty = false;
    bool isNew = false;
    // Counts changed since the parent's row last showed them.
    bool countsStale = false;
    bool assocCountStale = false;
  };
  FolderState& Folder(Nid nid);
  Contents& OpenContents(Nid folder, FolderState& f, bool associated, Nid firstNew);
  void FinishContents(Nid folder, Contents& c, bool associated);
  // Sets the values of `ids` in `folder`'s row of its parent's hierarchy table.
  void RefreshRow(Nid folder, const PropertyBag& props, const std::vector<uint16_t>& ids);
  // Shows the counts messages changed in the parents' rows, once, when the
  // commit writes those rows: nothing before reads the counts there, and a
  // refresh takes them from the folder's properties as they stand then.
  void RefreshCounts();
  std::vector<Bytes> ReadNode(Nid nid, SubnodeReader& subnodes);
  void ReadNodePc(Nid nid, PropertyBag& bag);
  void ReadNodeTable(Nid nid, Table& table);

  NdbReader reader_;
  NdbWriter writer_;
  Nid mailRoot_ = 0;
  std::map<Nid, FolderState> folders_;
  std::vector<Nid> staleCounts_;  // folders whose counts wait for RefreshCounts
  PropertyBag storeProps_;
  bool storeLoaded_ = false;
  bool storeDirty_ = false;
  std::unique_ptr<NameMap> names_;
};

}  // namespace pstformat
