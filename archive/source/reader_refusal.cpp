/*
 * Turns an error text from our reader into a sentence a user can read. The first entry of
 * kSubjects whose test fits the text supplies the words. Unless that entry drops it, the reader's
 * text follows in parentheses, trimmed of a leading "damaged B-tree: " or "the name-to-id map: "
 * and of trailing dots and spaces.
 */
#include "archive/source/reader_refusal.h"

namespace tovrin {
namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool Starts(const std::string& text, const char* part) { return text.rfind(part, 0) == 0; }

// What a refusal of our reader is about, in words; the first that fits.
// `detail`: whether the reader's own text adds the place it names.
struct Subject {
  bool (*fits)(const std::string&);
  const char* words;
  bool detail = true;
};

// Order matters: the node and block B-tree entries come before the general "damaged B-tree" one,
// which would fit them too.
const Subject kSubjects[] = {
    {[](const std::string& e) { return Starts(e, "damaged B-tree: node B-tree"); }, "The archive's node index is damaged"},
    {[](const std::string& e) { return Starts(e, "damaged B-tree: block B-tree"); },
     "The archive's block index is damaged"},
    {[](const std::string& e) { return Starts(e, "damaged B-tree") || Starts(e, "B-tree page at"); },
     "The archive's index is damaged"},
    {[](const std::string& e) { return Starts(e, "the name-to-id map"); },
     "The archive's map of named properties is damaged"},
    {[](const std::string& e) {
       return Has(e, "shorter than a PST header") || Has(e, "header partial CRC") || Has(e, "header full CRC");
     },
     "The archive's header is damaged"},
    {[](const std::string& e) { return Starts(e, "not a PST file"); }, "The file is not a PST or OST archive", false},
    {[](const std::string& e) { return Starts(e, "unsupported PST version") || Starts(e, "unsupported encoding"); },
     "The archive is of a kind this program cannot read"},
    {[](const std::string& e) { return Has(e, "root folder or the message store is missing"); },
     "The archive's root folder or message store is missing", false},
    {[](const std::string& e) { return Has(e, "lacks one of its tables"); }, "A folder of the archive has lost its tables"},
    {[](const std::string& e) { return Starts(e, "cannot ") || Starts(e, "not a regular file"); },
     "The archive could not be read"},
};

}  // namespace

std::string RefusalText(const std::string& readerError) {
  // The fallback keeps detail true, so a text no entry fits still appears in parentheses.
  Subject subject{nullptr, "The archive is damaged"};
  for (const Subject& s : kSubjects) {
    if (s.fits(readerError)) {
      subject = s;
      break;
    }
  }
  const char* words = subject.words;
  std::string detail = subject.detail ? readerError : std::string();
  // sizeof a literal counts its null, hence the minus one. For example, "damaged B-tree: node
  // B-tree page at 0x4400 is reached twice." becomes "node B-tree page at 0x4400 is reached
  // twice".
  if (Starts(detail, "damaged B-tree: ")) detail.erase(0, sizeof "damaged B-tree: " - 1);
  if (Starts(detail, "the name-to-id map: ")) detail.erase(0, sizeof "the name-to-id map: " - 1);
  while (!detail.empty() && (detail.back() == '.' || detail.back() == ' ')) detail.pop_back();
  // This happens when the entry dropped the detail or the reader's text trimmed to nothing.
  if (detail.empty()) return std::string(words) + ".";
  return std::string(words) + " (" + detail + ").";
}

}  // namespace tovrin
