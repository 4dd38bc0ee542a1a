// The fixed shape of a message store: property ids the writer sets, the
// column sets of the table templates, and the folders every store has.
#pragma once

#include <cstdint>
#include <vector>

namespace pstformat {

// Property ids.
enum PropIds : uint16_t {
  kPidNameidBucketCount = 0x0001,
  kPidNameidStreamGuid = 0x0002,
  kPidNameidStreamEntry = 0x0003,
  kPidNameidStreamString = 0x0004,
  kPidRecordKey = 0x0FF9,
  kPidDisplayName = 0x3001,
  kPidComment = 0x3004,
  kPidContentCount = 0x3602,
  kPidContentUnreadCount = 0x3603,
  kPidSubfolders = 0x360A,
  kPidContainerClass = 0x3613,
  kPidAssocContentCount = 0x3617,
  kPidValidFolderMask = 0x35DF,
  kPidIpmSubTreeEntryId = 0x35E0,
  kPidIpmWastebasketEntryId = 0x35E3,
  kPidFinderEntryId = 0x35E7,
  kPidPstLrNoRestrictions = 0x6633,
  kPidPstPassword = 0x67FF,
  kPidMessageClass = 0x001A,
  kPidReceiveFolderNid = 0x6605,
  kPidRowVersion = 0x67F3,
};

// Valid-folder-mask bits: which of the store's special folders exist.
constexpr uint32_t kMaskIpmSubtree = 0x01;
constexpr uint32_t kMaskWastebasket = 0x08;
constexpr uint32_t kMaskFinder = 0x80;

constexpr uint32_t kNameidBucketCount = 251;

// Column sets (property tags) of the table templates. New folders' tables
// take the template's columns, so every folder's tables look alike.
const std::vector<uint32_t>& HierarchyTableColumns();
const std::vector<uint32_t>& ContentsTableColumns();
const std::vector<uint32_t>& AssocContentsTableColumns();
const std::vector<uint32_t>& SearchContentsTableColumns();
const std::vector<uint32_t>& AttachmentTableColumns();
const std::vector<uint32_t>& RecipientTableColumns();
const std::vector<uint32_t>& ReceiveFolderTableColumns();
const std::vector<uint32_t>& OutgoingQueueTableColumns();

}  // namespace pstformat
