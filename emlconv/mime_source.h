// One archive message as the archive engine's message-source reader fills
// it for the MIME builder. All text UTF-8; times are FILETIMEs (0 = absent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emlconv {

struct MimeSourceRecipient {
  std::string name;
  std::string addressType;
  std::string emailAddress;
  std::string smtpAddress;
  int32_t type = 1;  // 1 To, 2 Cc, 3 Bcc; any other value is filed under To
};

struct MimeSourceAttachment {
  std::string fileName;
  std::string mimeTag;
  std::string contentId;
  bool isInline = false;
  std::string data;  // the attachment's bytes
};

// A sender or sent-representing identity.
struct MimeSourceAddress {
  std::string name;
  std::string addressType;
  std::string emailAddress;
  std::string smtpAddress;
};

struct MimeSource {
  std::string transportHeaders;
  std::string subject;
  std::string messageClass;  // carried for the engine; the builder does not read it
  MimeSourceAddress sender;
  MimeSourceAddress sentRepresenting;
  std::string displayTo;
  std::string displayCc;
  std::string displayBcc;
  std::string internetMessageId;
  std::string inReplyTo;
  std::string references;
  std::string conversationTopic;
  uint64_t submitTime = 0;
  uint64_t deliveryTime = 0;
  uint64_t creationTime = 0;
  uint32_t messageFlags = 0;  // bit 0x1: read
  bool hasMessageFlags = false;
  std::string htmlBody;
  std::string plainBody;
  std::vector<MimeSourceRecipient> recipients;
  std::vector<MimeSourceAttachment> attachments;
  int32_t folderIndex = -1;   // -1 for an attached message
  int32_t messageIndex = -1;
  uint32_t damageFlags = 0;
  bool inSyntheticFolder = false;  // read from a recovered-items folder
};

}  // namespace emlconv
