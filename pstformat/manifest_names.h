// The members of manifest.json, the engine's description of a PST for our
// writer program. The engine's manifest writer and the writer's manifest
// reader both take the names from here, so the two sides cannot drift.
//
// Shape (compact UTF-8 JSON; every member below kProps and after is optional,
// so a manifest without them still describes a complete archive):
//
//   top level   compatibilityMode, root (the mail root: a folder object
//               without "name"), store, rootFolder, outside
//   store       props: the message store's own properties
//   rootFolder  props: the store's root folder's own properties (its
//               special-folder pointers among them)
//   outside     folder objects that lie beside the mail root under the
//               store's root folder (not below the mail root)
//   folder      name, messages, folders, nid, props, associated, search
//   message     subject, bodyHtml, bodyPlain, from {name, email},
//               recipients, date, read, attachments, attachmentColumns,
//               props. An item of any class (contact, appointment, ...) is
//               a message object; its class travels in props (0x001A) like
//               everything else.
//   recipient   name, email, type ("to", "cc", "bcc"), props
//   attachment  path or message, name, cid, mime, props
//   associated  message objects of the folder's associated contents
//               (views, rules, forms)
//   nid         the folder's node identifier in the source, so that entry
//               identifiers in store and folder properties that name a
//               source folder can be pointed at its copy
//   attachmentColumns
//               the tags (as T below) of the source's attachment table's
//               columns beyond those the attachments' props give, so that
//               the copy's table has them too, empty where the source's
//               was (ids below 0x8000, of the types the format defines)
//   search      true for a search folder: the copy keeps the folder, with
//               its properties, but not the search's results (what it
//               found among the source's messages); it holds no messages,
//               associated items or folders of its own
//
// A props array holds raw properties: {"tag":T,"data":"<base64>"} or
// {"tag":T,"file":"<path>"}, T being (property id << 16) | property type.
// The bytes are the value as the source stores it (little-endian numbers,
// UTF-16LE text without terminator, 8-bit text as stored, binary as is,
// multi-valued values in their stored layout). A named property (id 0x8000
// and above) adds "guid" ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") and either
// "lid" (its number) or "propName" (its name); the id in T is then the
// source's and only the type counts. Where the source's name-to-id map
// gives one name several ids, "nameRank" says which of them (0, the
// default, for the first): the writer gives each rank an id of its own. A raw property replaces whatever the
// writer would have set for the same property from the other members.
#pragma once

namespace tovrin::manifest {

// Top level.
inline constexpr char kCompatibilityMode[] = "compatibilityMode";
inline constexpr char kCompatibilityModeValue[] = "Outlook2010RTM";
inline constexpr char kRoot[] = "root";
inline constexpr char kStore[] = "store";
inline constexpr char kRootFolder[] = "rootFolder";
inline constexpr char kOutside[] = "outside";

// Folder objects.
inline constexpr char kName[] = "name";
inline constexpr char kMessages[] = "messages";
inline constexpr char kFolders[] = "folders";
inline constexpr char kNid[] = "nid";
inline constexpr char kAssociated[] = "associated";
inline constexpr char kSearch[] = "search";
inline constexpr char kNamelessFolder[] = "Folder";

// Message objects.
inline constexpr char kSubject[] = "subject";
inline constexpr char kBodyHtml[] = "bodyHtml";
inline constexpr char kBodyPlain[] = "bodyPlain";
inline constexpr char kFrom[] = "from";
inline constexpr char kEmail[] = "email";  // also in recipient objects
inline constexpr char kRecipients[] = "recipients";
inline constexpr char kDate[] = "date";
inline constexpr char kRead[] = "read";
inline constexpr char kAttachments[] = "attachments";
inline constexpr char kAttachmentColumns[] = "attachmentColumns";

// Recipient objects ("name" and "email" as above).
inline constexpr char kType[] = "type";
inline constexpr char kTypeTo[] = "to";
inline constexpr char kTypeCc[] = "cc";
inline constexpr char kTypeBcc[] = "bcc";

// Attachment objects ("name" as above).
inline constexpr char kPath[] = "path";
inline constexpr char kMessage[] = "message";
inline constexpr char kCid[] = "cid";
inline constexpr char kMime[] = "mime";

// Raw properties, in every object that has them.
inline constexpr char kProps[] = "props";
inline constexpr char kTag[] = "tag";
inline constexpr char kData[] = "data";
inline constexpr char kFile[] = "file";
inline constexpr char kGuid[] = "guid";
inline constexpr char kLid[] = "lid";
inline constexpr char kPropName[] = "propName";
inline constexpr char kNameRank[] = "nameRank";

// Beyond the manifest: set to "1" in the writer's environment when its seed is
// the engine's previous output, which the engine replaces with the run's
// output anyway. The writer then extends the seed in place instead of
// copying it (it makes the output a link to the seed) and keeps an undo
// journal at the output's path with kTakeOverJournalSuffix, so that a failed
// or stopped run can be rolled back and the seed stays whole.
inline constexpr char kTakeOverSeedEnv[] = "BX_PST_WRITER_TAKE_OVER_SEED";
inline constexpr char kTakeOverJournalSuffix[] = ".undo";

// Beyond the manifest: set to "1" when the writer is started ahead, while
// the run before it (whose output may be this run's seed) still goes on.
// The writer loads its manifest and then waits on its standard input before
// it opens or checks the seed or the output: one byte '1' lets it go on;
// end-of-file or anything else means the run was given up, and it ends at
// once with kWriterGivenUpExit, having touched no file.
inline constexpr char kWaitGoEnv[] = "BX_PST_WRITER_WAIT_GO";
inline constexpr char kWaitGoByte = '1';
inline constexpr int kWriterGivenUpExit = 5;
// The writer's exit code when a file could not be written because its drive
// (or the user's quota on it) is full; its message names the file.
inline constexpr int kWriterNoSpaceExit = 6;

// A message with a bad member is left out and the rest written: the writer
// says so on a line of its own that begins with this, followed by the
// member and what is wrong with it.
inline constexpr char kWriterLeftOutPrefix[] = "pst_writer: left out: ";

}  // namespace tovrin::manifest
