// A part's content as it lies in the message's text, still transfer
// encoded, and undone only when asked: whole, as a test for emptiness, or a
// chunk at a time into a file. A large message's pictures and attachments
// are then never held decoded all at once beside the text they come from.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace emlconv {

enum class TransferCoding { kIdentity, kBase64, kQuotedPrintable, kUuencode };

class PartContent {
 public:
  PartContent() = default;
  // A span of a text that outlives this object (the message's own text).
  PartContent(std::string_view encoded, TransferCoding coding) : encoded_(encoded), coding_(coding) {}
  // Content made elsewhere (a message inside a message as GMime writes it),
  // held by this object and its copies.
  explicit PartContent(std::string decoded);

  std::string_view Encoded() const { return encoded_; }
  TransferCoding Coding() const { return coding_; }

  // The content with its transfer encoding undone.
  std::string Decoded() const;
  // True when Decoded() would be empty, found without decoding it.
  bool DecodesEmpty() const;
  // Writes Decoded() to the file (created or emptied), a bounded chunk at a
  // time; false when the file cannot be written.
  bool WriteDecoded(const std::string& path) const;

 private:
  std::string_view encoded_;
  TransferCoding coding_ = TransferCoding::kIdentity;
  std::shared_ptr<const std::string> held_;
};

}  // namespace emlconv
