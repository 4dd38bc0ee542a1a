// Structural check of a whole PST file, independent of the writer's own
// bookkeeping: the header and its CRCs, every page and block (CRC, signature,
// trailer), the allocation maps against the space actually in use, both
// B-trees (key order, levels, fill), every node's data and sub-node trees,
// reference counts, the heaps, property contexts and tables, and the folder
// hierarchy. The readers we test against skip most of these checks, so this
// is what tells a correct file from one they merely tolerate.
#pragma once

#include <string>
#include <vector>

namespace pstformat {

struct CheckReport {
  bool opened = false;              // the file was a PST this checker reads
  std::vector<std::string> faults;  // each names what is wrong and where
  size_t nodes = 0, blocks = 0, pages = 0, heaps = 0, folders = 0;
  bool ok() const { return opened && faults.empty(); }
};

// Checks the file at `path`. Never throws; an unreadable file is a fault.
// `requireStore` false checks a bare node database (no message store), as
// the lower layers' tests write.
CheckReport CheckPstFile(const std::string& path, bool requireStore = true);

// A readable listing of the nodes with their property contexts and tables,
// for looking into a file by hand.
std::string DumpPstFile(const std::string& path);

// The same listing of what the file holds but not where it lies (no block
// ids) and with every value whole (a digest stands for a long value's
// bytes past the first 48): two files that hold the same are listed alike
// however their blocks were laid out, as by one writer run or in chunks.
std::string DumpPstContents(const std::string& path);

}  // namespace pstformat
