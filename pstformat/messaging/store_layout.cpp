/*
 * Holds the fixed column sets of the store's table templates, one accessor per table kind, each
 * returning a vector of 32-bit property tags. Each vector is a function-local static, built on the
 * first call and shared by every later call, so callers see the same list and may keep the
 * reference for the program's life.
 */
#include "pstformat/messaging/store_layout.h"

namespace pstformat {

const std::vector<uint32_t>& HierarchyTableColumns() {
  // C++ builds a function-local static once, even when first calls race; the tags here, as in
  // every list of this file, run in ascending numeric order.
  static const std::vector<uint32_t> c = {0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F,
                                          0x36020003, 0x36030003, 0x360A000B, 0x3613001F, 0x66350003,
                                          0x66360003, 0x67F20003, 0x67F30003};
  // A const reference hands out the one static vector, so callers cannot change a template's
  // columns.
  return c;
}

const std::vector<uint32_t>& ContentsTableColumns() {
  static const std::vector<uint32_t> c = {0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F,
                                          0x0057000B, 0x0058000B, 0x0070001F, 0x00710102, 0x0E03001F, 0x0E04001F,
                                          0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014,
                                          0x0E340102, 0x0E380003, 0x0E3C0102, 0x0E3D0102, 0x10970003, 0x30080040,
                                          0x30130102, 0x65C60003, 0x67F20003, 0x67F30003};
  return c;
}

const std::vector<uint32_t>& AssocContentsTableColumns() {
  // With ascending order kept, 0x67F20003 and 0x67F30003 sit mid-list here, not last as in the
  // other lists.
  static const std::vector<uint32_t> c = {0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x67F20003,
                                          0x67F30003, 0x6800001F, 0x6803000B, 0x68051003, 0x682F001F,
                                          0x70030003, 0x70040102, 0x70050102, 0x7006001F, 0x70070003};
  return c;
}

const std::vector<uint32_t>& SearchContentsTableColumns() {
  // Close to the contents columns: it adds 0x0E05001F, 0x0E2A000B and 0x67F10003, and leaves out
  // others such as 0x00390040.
  static const std::vector<uint32_t> c = {0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x0042001F,
                                          0x0057000B, 0x0058000B, 0x0E03001F, 0x0E04001F, 0x0E05001F,
                                          0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003, 0x0E2A000B,
                                          0x30080040, 0x67F10003, 0x67F20003, 0x67F30003};
  return c;
}

const std::vector<uint32_t>& AttachmentTableColumns() {
  static const std::vector<uint32_t> c = {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003, 0x67F20003, 0x67F30003};
  return c;
}

const std::vector<uint32_t>& RecipientTableColumns() {
  static const std::vector<uint32_t> c = {0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102,
                                          0x3001001F, 0x3002001F, 0x3003001F, 0x300B0102, 0x39000003,
                                          0x39FF001F, 0x3A40000B, 0x67F20003, 0x67F30003};
  return c;
}

const std::vector<uint32_t>& ReceiveFolderTableColumns() {
  // The shortest set, four tags, two of them the pair every list here carries.
  static const std::vector<uint32_t> c = {0x001A001F, 0x66050003, 0x67F20003, 0x67F30003};
  return c;
}

const std::vector<uint32_t>& OutgoingQueueTableColumns() {
  static const std::vector<uint32_t> c = {0x00390040, 0x0E100003, 0x0E140003, 0x67F20003, 0x67F30003};
  return c;
}

}  // namespace pstformat
