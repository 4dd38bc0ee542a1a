#include "tools/pst_writer/messaging/manifest_message.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <utility>

#include "pstformat/ltp/property.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {

enum : uint16_t {
  kPidImportance = 0x0017,
  kPidMessageClass = 0x001A,
  kPidSensitivity = 0x0036,
  kPidSubject = 0x0037,
  kPidClientSubmitTime = 0x0039,
  kPidSentRepresentingName = 0x0042,
  kPidSentRepresentingAddrType = 0x0064,
  kPidSentRepresentingEmail = 0x0065,
  kPidConversationTopic = 0x0070,
  kPidSenderName = 0x0C1A,
  kPidSenderAddrType = 0x0C1E,
  kPidSenderEmail = 0x0C1F,
  kPidRecipientType = 0x0C15,
  kPidDisplayBcc = 0x0E02,
  kPidDisplayCc = 0x0E03,
  kPidDisplayTo = 0x0E04,
  kPidDeliveryTime = 0x0E06,
  kPidMessageFlags = 0x0E07,
  kPidMessageSize = 0x0E08,
  kPidHasAttachments = 0x0E1B,
  kPidNormalizedSubject = 0x0E1D,
  kPidAttachSize = 0x0E20,
  kPidObjectType = 0x0FFE,
  kPidBody = 0x1000,
  kPidHtml = 0x1013,
  kPidDisplayName = 0x3001,
  kPidAddrType = 0x3002,
  kPidEmailAddress = 0x3003,
  kPidCreationTime = 0x3007,
  kPidLastModificationTime = 0x3008,
  kPidAttachDataBinary = 0x3701,
  kPidAttachExtension = 0x3703,
  kPidAttachFilename = 0x3704,
  kPidAttachMethod = 0x3705,
  kPidAttachLongFilename = 0x3707,
  kPidAttachMimeTag = 0x370E,
  kPidAttachContentId = 0x3712,
  kPidDisplayType = 0x3900,
  kPidInternetCodepage = 0x3FDE,
};

constexpr uint32_t kMsgFlagRead = 0x01;
constexpr uint32_t kMsgFlagHasAttach = 0x10;
constexpr uint32_t kMsgFlagAssociated = 0x40;
constexpr uint32_t kObjectTypeMailUser = 6;
constexpr uint32_t kAttachByValue = 1;
constexpr uint32_t kAttachEmbeddedMessage = 5;
constexpr uint32_t kCodepageUtf8 = 65001;
constexpr uint32_t kImportanceNormal = 1;
// What a recipient row and the message's fixed properties take besides
// their texts; the message size is an estimate, as Outlook's own is.
constexpr uint64_t kRowOverhead = 64;
constexpr uint64_t kMessageOverhead = 512;
// The most values BuildMessageModel sets itself on a message, a recipient
// row and an attachment, besides the raw ones.
constexpr size_t kOwnMessageValues = 25;
constexpr size_t kOwnRecipientValues = 6;
constexpr size_t kOwnAttachmentValues = 9;

uint32_t Clamp32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

std::u16string JoinNames(const ManifestMessage& in, RecipientType type) {
  std::u16string out;
  for (const auto& r : in.recipients) {
    if (r.type != type) continue;
    const std::u16string& shown = r.name.empty() ? r.email : r.name;
    if (shown.empty()) continue;
    if (!out.empty()) out += u"; ";
    out += shown;
  }
  return out;
}

void SetText(PropertyBag& bag, uint16_t id, const std::u16string& text) {
  if (!text.empty()) bag[id] = MakeUnicode(text);
}

std::u16string Extension(const std::u16string& name) {
  size_t dot = name.find_last_of(u'.');
  return dot == std::u16string::npos || dot == 0 ? std::u16string() : name.substr(dot);
}

uint16_t NoNames(const ManifestProp&) {
  ThrowInternal("a named property reached a message built without a name-to-id map");
}

// The values BuildModel makes itself, a bit each.
constexpr uint16_t kMadeHere[] = {
    kPidImportance,     kPidMessageClass,       kPidSensitivity,          kPidSubject,
    kPidClientSubmitTime, kPidSentRepresentingName, kPidSentRepresentingAddrType, kPidSentRepresentingEmail,
    kPidConversationTopic, kPidSenderName,      kPidSenderAddrType,       kPidSenderEmail,
    kPidRecipientType,  kPidDisplayBcc,         kPidDisplayCc,            kPidDisplayTo,
    kPidDeliveryTime,   kPidMessageFlags,       kPidMessageSize,          kPidHasAttachments,
    kPidNormalizedSubject, kPidAttachSize,      kPidObjectType,           kPidBody,
    kPidHtml,           kPidDisplayName,        kPidAddrType,             kPidEmailAddress,
    kPidCreationTime,   kPidLastModificationTime, kPidAttachDataBinary,   kPidAttachExtension,
    kPidAttachFilename, kPidAttachMethod,       kPidAttachLongFilename,   kPidAttachMimeTag,
    kPidAttachContentId, kPidDisplayType,       kPidInternetCodepage,
};
static_assert(std::size(kMadeHere) <= 64);

// A property id's bit among those made here, plus one (0: not made here).
unsigned BitOf(uint16_t id) {
  static const std::array<uint8_t, 0x8000> kBitOf = [] {
    std::array<uint8_t, 0x8000> bits{};
    for (size_t i = 0; i < std::size(kMadeHere); ++i) bits[kMadeHere[i]] = static_cast<uint8_t>(i + 1);
    return bits;
  }();
  return id < 0x8000 ? kBitOf[id] : 0;
}

// Which of the values made here a raw property of `raw` replaces whole
// (one the writer does not keep to itself for `owner`): those are not made
// at all. Real messages carry most of them raw (subject, sender, display
// names, times), and each made only to be thrown away was a text converted,
// an allocation and a place found in the bag.
class RawReplaced {
 public:
  RawReplaced(const std::vector<ManifestProp>& raw, RawOwner owner) {
    for (const ManifestProp& p : raw) {
      const unsigned bit = p.named ? 0 : BitOf(p.id());
      if (bit == 0 || FindOwned(p.id(), owner) != nullptr) continue;
      bits_ |= uint64_t{1} << (bit - 1);
    }
  }
  // Whether the value of `id` (one made here) is to be made.
  bool Wanted(uint16_t id) const {
    const unsigned bit = BitOf(id);
    return bit == 0 || ((bits_ >> (bit - 1)) & 1) == 0;
  }

 private:
  uint64_t bits_ = 0;
};

}  // namespace

size_t SubjectPrefixLength(const std::u16string& s) {
  const size_t colon = s.find(u':');
  if (colon == std::u16string::npos || colon == 0 || colon > 3) return 0;
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = s[i];
    const bool digit = c >= u'0' && c <= u'9';
    const bool blank = c <= u' ' || c == 0x00A0 || c == 0x3000;
    const bool punctuation = c < 0x80 && !(c >= u'A' && c <= u'Z') && !(c >= u'a' && c <= u'z');
    if (digit || blank || punctuation) return 0;
  }
  return colon + 1 < s.size() && s[colon + 1] == u' ' ? colon + 2 : colon + 1;
}

std::u16string SubjectWithMarker(const std::u16string& subject) {
  if (subject.empty()) return subject;
  std::u16string out;
  out.reserve(subject.size() + 2);
  out += u'\x01';
  out += static_cast<char16_t>(SubjectPrefixLength(subject) + 1);
  out += subject;
  return out;
}

std::u16string ShortFileName(const std::u16string& longName) {
  auto keep = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
           c == u'-';
  };
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  const std::u16string ext = Extension(longName);
  const std::u16string stem = longName.substr(0, longName.size() - ext.size());
  std::u16string base, shortExt;
  for (char16_t c : stem)
    if (keep(c)) base += upper(c);
  for (size_t i = 1; i < ext.size() && shortExt.size() < 3; ++i)
    if (keep(ext[i])) shortExt += upper(ext[i]);
  const bool extKept = ext.empty() || shortExt.size() + 1 == ext.size();
  const bool exact = base.size() <= 8 && base.size() == stem.size() && extKept &&
                     std::equal(stem.begin(), stem.end(), base.begin(), [&](char16_t a, char16_t b) { return upper(a) == b; });
  if (base.empty()) base = u"ATTACH";
  if (!exact) base = base.substr(0, 6) + u"~1";
  return shortExt.empty() ? base : base + u"." + shortExt;
}

namespace {

// Gives every named raw property of `in` its id in this file, in the order
// the model is built in, so that names new to the file get the ids they get
// when the model asks for them one by one.
void ResolveNames(ManifestMessage& in, const NameResolver& resolve) {
  auto each = [&resolve](std::vector<ManifestProp>& props) {
    for (ManifestProp& p : props) {
      if (p.named) p.fileId = resolve(p);
    }
  };
  for (auto& r : in.recipients) each(r.props);
  for (auto& a : in.attachments) {
    if (a.message) ResolveNames(*a.message, resolve);
    each(a.props);
  }
  each(in.props);
}

uint16_t FoundId(const ManifestProp& p) { return p.fileId; }

MessageModel BuildModel(ManifestMessage&& in, bool associated) {
  static const NameResolver resolve(FoundId);
  MessageModel m;
  PropertyBag& p = m.props;
  // Room for the values set here and every raw one, so that the bag is
  // allocated once.
  p.reserve(kOwnMessageValues + in.props.size());
  const RawReplaced raw(in.props, kOwnerMessage);
  uint64_t size = kMessageOverhead;
  if (raw.Wanted(kPidMessageClass)) p[kPidMessageClass] = MakeUnicode(u"IPM.Note");
  if (raw.Wanted(kPidSubject)) p[kPidSubject] = MakeUnicode(SubjectWithMarker(in.subject));
  if (raw.Wanted(kPidConversationTopic)) SetText(p, kPidConversationTopic, in.subject);
  if (raw.Wanted(kPidNormalizedSubject)) SetText(p, kPidNormalizedSubject, in.subject);
  size += in.subject.size() * 2;
  if (raw.Wanted(kPidImportance)) p[kPidImportance] = MakeInt32(kImportanceNormal);
  if (raw.Wanted(kPidSensitivity)) p[kPidSensitivity] = MakeInt32(0);
  if (in.hasHtml) {
    if (raw.Wanted(kPidHtml)) {
      p[kPidHtml] = PropValue{kPtBinary, false, Bytes(in.bodyHtml.begin(), in.bodyHtml.end()), {}};
    }
    if (raw.Wanted(kPidInternetCodepage)) p[kPidInternetCodepage] = MakeInt32(kCodepageUtf8);
    size += in.bodyHtml.size();
  }
  if (in.hasPlain) {
    if (raw.Wanted(kPidBody)) p[kPidBody] = MakeUnicode(in.bodyPlain);
    size += in.bodyPlain.size() * 2;
  }
  if (raw.Wanted(kPidSenderName)) SetText(p, kPidSenderName, in.fromName);
  if (raw.Wanted(kPidSentRepresentingName)) SetText(p, kPidSentRepresentingName, in.fromName);
  if (!in.fromEmail.empty()) {
    if (raw.Wanted(kPidSenderEmail)) p[kPidSenderEmail] = MakeUnicode(in.fromEmail);
    if (raw.Wanted(kPidSenderAddrType)) p[kPidSenderAddrType] = MakeUnicode(u"SMTP");
    if (raw.Wanted(kPidSentRepresentingEmail)) p[kPidSentRepresentingEmail] = MakeUnicode(in.fromEmail);
    if (raw.Wanted(kPidSentRepresentingAddrType)) p[kPidSentRepresentingAddrType] = MakeUnicode(u"SMTP");
  }
  if (raw.Wanted(kPidDisplayTo)) SetText(p, kPidDisplayTo, JoinNames(in, RecipientType::kTo));
  if (raw.Wanted(kPidDisplayCc)) SetText(p, kPidDisplayCc, JoinNames(in, RecipientType::kCc));
  if (raw.Wanted(kPidDisplayBcc)) SetText(p, kPidDisplayBcc, JoinNames(in, RecipientType::kBcc));
  if (in.filetime != 0) {
    for (uint16_t id : {kPidDeliveryTime, kPidClientSubmitTime, kPidCreationTime, kPidLastModificationTime}) {
      if (raw.Wanted(id)) p[id] = MakeInt64(in.filetime, kPtSysTime);
    }
  }
  const bool hasAttachments = !in.attachments.empty();
  p[kPidMessageFlags] = MakeInt32((in.read ? kMsgFlagRead : 0) | (hasAttachments ? kMsgFlagHasAttach : 0) |
                                  (associated ? kMsgFlagAssociated : 0));
  p[kPidHasAttachments] = MakeBool(hasAttachments);

  m.recipients.reserve(in.recipients.size());
  // A column for each raw property of a row or an attachment, in one piece.
  size_t rowProps = 0, attachmentProps = in.attachmentColumns.size();
  for (const auto& r : in.recipients) rowProps += r.props.size();
  for (const auto& a : in.attachments) attachmentProps += a.props.size();
  m.recipientColumns.reserve(rowProps);
  m.attachmentColumns.reserve(attachmentProps);
  for (auto& r : in.recipients) {
    PropertyBag row;
    row.reserve(kOwnRecipientValues + r.props.size());
    const RawReplaced rowRaw(r.props, kOwnerRecipient);
    if (rowRaw.Wanted(kPidDisplayName)) SetText(row, kPidDisplayName, r.name);
    if (rowRaw.Wanted(kPidEmailAddress)) SetText(row, kPidEmailAddress, r.email);
    if (rowRaw.Wanted(kPidAddrType)) row[kPidAddrType] = MakeUnicode(u"SMTP");
    if (rowRaw.Wanted(kPidRecipientType)) row[kPidRecipientType] = MakeInt32(static_cast<uint32_t>(r.type));
    if (rowRaw.Wanted(kPidObjectType)) row[kPidObjectType] = MakeInt32(kObjectTypeMailUser);
    if (rowRaw.Wanted(kPidDisplayType)) row[kPidDisplayType] = MakeInt32(0);
    size += kRowOverhead + (r.name.size() + r.email.size()) * 2;
    ApplyRawProps(row, std::move(r.props), kOwnerRecipient, resolve, &m.recipientColumns);
    m.recipients.push_back(std::move(row));
  }

  for (auto& a : in.attachments) {
    AttachmentModel att;
    PropertyBag& bag = att.props;
    bag.reserve(kOwnAttachmentValues + a.props.size());
    if (a.message) {
      const RawReplaced attRaw(a.props, kOwnerAttachedMessage);
      // As Outlook stores an attached message: its name is the display name
      // only (it is no file), its data the message itself.
      att.embedded = std::make_unique<MessageModel>(BuildModel(std::move(*a.message), false));
      const PropValue& inner = att.embedded->props[kPidMessageSize];
      const uint32_t innerSize = inner.data.size() >= 4 ? Get32(inner.data.data()) : 0;
      if (attRaw.Wanted(kPidAttachMethod)) bag[kPidAttachMethod] = MakeInt32(kAttachEmbeddedMessage);
      if (attRaw.Wanted(kPidDisplayName)) SetText(bag, kPidDisplayName, a.name);
      if (attRaw.Wanted(kPidAttachSize)) bag[kPidAttachSize] = MakeInt32(innerSize);
      size += innerSize + kRowOverhead;
      ApplyRawProps(bag, std::move(a.props), kOwnerAttachedMessage, resolve, &m.attachmentColumns);
      m.attachments.push_back(std::move(att));
      continue;
    }
    const RawReplaced attRaw(a.props, kOwnerAttachment);
    if (attRaw.Wanted(kPidAttachLongFilename)) SetText(bag, kPidAttachLongFilename, a.name);
    if (attRaw.Wanted(kPidDisplayName)) SetText(bag, kPidDisplayName, a.name);
    if (attRaw.Wanted(kPidAttachMimeTag)) SetText(bag, kPidAttachMimeTag, a.mime);
    if (attRaw.Wanted(kPidAttachContentId)) SetText(bag, kPidAttachContentId, a.contentId);
    if (!a.path.empty()) {
      // An attachment of raw properties alone (by reference, say) has no
      // file: its method, names and data are what its properties say.
      if (attRaw.Wanted(kPidAttachMethod)) bag[kPidAttachMethod] = MakeInt32(kAttachByValue);
      if (attRaw.Wanted(kPidAttachFilename)) SetText(bag, kPidAttachFilename, ShortFileName(a.name));
      if (attRaw.Wanted(kPidAttachExtension)) SetText(bag, kPidAttachExtension, Extension(a.name));
      if (attRaw.Wanted(kPidAttachSize)) bag[kPidAttachSize] = MakeInt32(Clamp32(a.size));
      if (attRaw.Wanted(kPidAttachDataBinary)) {
        bag[kPidAttachDataBinary] = PropValue{kPtBinary, false, {}, std::move(a.path)};
      }
      size += a.size;
    }
    size += kRowOverhead;
    ApplyRawProps(bag, std::move(a.props), kOwnerAttachment, resolve, &m.attachmentColumns);
    m.attachments.push_back(std::move(att));
  }
  // The source's table had these columns too, though no row has a value.
  m.attachmentColumns.insert(m.attachmentColumns.end(), in.attachmentColumns.begin(), in.attachmentColumns.end());
  if (raw.Wanted(kPidMessageSize)) p[kPidMessageSize] = MakeInt32(Clamp32(size));
  ApplyRawProps(p, std::move(in.props), kOwnerMessage, resolve);
  return m;
}

}  // namespace

MessageModel BuildMessageModel(ManifestMessage&& in, const NameResolver& resolve, bool associated) {
  ResolveNames(in, resolve ? resolve : NameResolver(NoNames));
  return BuildModel(std::move(in), associated);
}

}  // namespace pstformat
