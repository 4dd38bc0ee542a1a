// What the MIME builder writes comes back exactly, read by Python's email
// package and by GMime: display names (quoted, encoded, long enough to
// fold), subjects (a run of blanks, one 1,200-character word) and file
// names with runs of blanks and names long enough to need RFC 2231
// sections; and a table of hostile values in every field, each read back
// exactly or changed only as the builder documents, none adding a header
// line or a recipient, every output read by our own reader.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emlconv/eml_load.h"
#include "emlconv/header_format.h"
#include "emlconv/message_builder.h"
#include "emlconv/message_page.h"
#include "emlconv/mime_parts.h"
#include "emlconv/tests/run_output.h"
#include "emlconv/text_decoders.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

struct Readback {
  std::vector<std::string> names;  // To then Cc display names
  std::string subject;
  std::vector<std::string> fileNames;
};

// Python: the display names, the subject and the file names, each base64.
constexpr char kPythonReader[] = R"(
import base64, sys, email
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
b = lambda s: base64.b64encode(s.encode('utf-8', 'surrogateescape')).decode()
for h in ('to', 'cc'):
    for a in (m[h].addresses if m[h] is not None else ()):
        print('name ' + b(a.display_name))
print('subject ' + b(str(m['subject'])))
for p in m.walk():
    if p.get_filename() is not None:
        print('file ' + b(p.get_filename()))
)";

Readback ReadWithPython(const std::string& path, const std::string& folder) {
  std::ofstream(folder + "/reader.py") << kPythonReader;
  std::istringstream lines(testing::RunOutput(TAMBERLYN_PYTHON3 " '" + folder + "/reader.py' '" + path + "'"));
  Readback r;
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    const std::string value = DecodeBase64(line.substr(space + 1));
    const std::string kind = line.substr(0, space);
    if (kind == "name") r.names.push_back(value);
    if (kind == "subject") r.subject = value;
    if (kind == "file") r.fileNames.push_back(value);
  }
  return r;
}

void CollectFileNames(GMimeObject* parent, GMimeObject* part, gpointer data) {
  (void)parent;
  if (GMIME_IS_PART(part)) {
    if (const char* name = g_mime_part_get_filename(GMIME_PART(part))) {
      static_cast<std::vector<std::string>*>(data)->push_back(name);
    }
  }
}

// GMime leaves the line break of a fold inside a display name; unfolded as
// RFC 5322 unfolds (the CR LF taken out) the name is whole.
std::string Unfolded(std::string name) {
  for (size_t at = name.find("\r\n"); at != std::string::npos; at = name.find("\r\n", at)) name.erase(at, 2);
  return name;
}

Readback ReadWithGMime(const std::string& text) {
  g_mime_init();
  Readback r;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message != nullptr) {
    for (InternetAddressList* list : {g_mime_message_get_to(message), g_mime_message_get_cc(message)}) {
      for (int i = 0; i < internet_address_list_length(list); ++i) {
        const char* name = internet_address_get_name(internet_address_list_get_address(list, i));
        r.names.push_back(Unfolded(name != nullptr ? name : ""));
      }
    }
    const char* subject = g_mime_message_get_subject(message);
    r.subject = subject != nullptr ? subject : "";
    g_mime_message_foreach(message, CollectFileNames, &r.fileNames);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return r;
}

TEST(BuilderRoundTrip, NamesSubjectsAndFileNamesComeBackExactly) {
  testsupport::TempFolder folder("roundtrip");
  MimeSource source;
  source.sender = {"Ann Lee", "SMTP", "", "ann@example.com"};
  source.deliveryTime = 133542000000000000ULL;
  source.plainBody = "text";
  std::vector<std::string> names = {
      "\xD0\x90\xD0\xBB\xD0\xB5\xD0\xBA\xD1\x81\xD0\xB0\xD0\xBD\xD0\xB4\xD1\x80\xD0\xB0 "
      "\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD1\x82\xD0\xB8\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBD\xD0\xB0 "
      "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0"};
  for (int i = 0; i < 67; ++i) {
    names.push_back("Lastname-" + std::to_string(i) + ", Firstname Middlename (Department of " +
                    std::string(static_cast<size_t>(i % 7), 'x') + " Affairs)");
  }
  // Names of 2,000 characters no line holds: folded between their words,
  // never cut. ASCII with specials and blank runs, and Cyrillic, CJK and
  // emoji beside ASCII words.
  std::string longAscii;
  for (int i = 0; longAscii.size() < 2000; ++i) longAscii += "Name-" + std::to_string(i) + ", (Dept.)  of   x ";
  longAscii += "end";
  std::string longMixed;
  while (longMixed.size() < 2000) longMixed += "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE5\xA0\xB1\xE5\x91\x8A \xF0\x9F\x9A\x80 final ";
  longMixed += "end";
  names.push_back(longAscii);
  names.push_back(longMixed);
  source.recipients.push_back({names[0], "SMTP", "", "petrova@example.ru", 1});
  for (size_t i = 1; i < names.size(); ++i) {
    source.recipients.push_back({names[i], "SMTP", "", "person" + std::to_string(i) + "@example.com", 2});
  }
  const std::string longName = "Quarterly   report    2024      final version with a rather long name.pdf";
  // Names no line holds whole go as RFC 2231 sections: ASCII with quotes,
  // backslashes and blank runs at every place a section may end, and
  // Cyrillic, CJK and emoji that must never be cut inside a character.
  std::string asciiLong;
  for (int i = 0; i < 12; ++i) asciiLong += "part \"" + std::to_string(i) + "\"\\  of   the name ";
  asciiLong += ".txt";
  std::string mixedLong;
  for (int i = 0; i < 15; ++i) {
    mixedLong += "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE5\xA0\xB1\xE5\x91\x8A \xF0\x9F\x9A\x80 ";
  }
  mixedLong += "final.pdf";
  const std::vector<std::string> fileNames = {longName, "two  blanks.txt", asciiLong, mixedLong};
  source.attachments = {{longName, "application/pdf", "", false, "PDF"},
                        {"two  blanks.txt", "text/plain", "", false, "x"},
                        {asciiLong, "text/plain", "", false, "y"},
                        {mixedLong, "application/pdf", "", true, "z"}};
  for (const std::string& subject : {std::string(1200, 's'), std::string("Runs   of    blanks  kept   ") + std::string(60, 'w') + "     end"}) {
    source.subject = subject;
    std::string text;
    MimeBuildStats stats;
    std::wstring error;
    ASSERT_TRUE(BuildMimeMessage(source, {false, false, "example.invalid"}, text, stats, error));
    const std::string path = folder / "m.eml";
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_NE(text.find("filename*1*="), std::string::npos);
    for (const auto& [reader, got] : {std::pair<const char*, Readback>{"Python", ReadWithPython(path, folder.path())},
                                      {"GMime", ReadWithGMime(text)}}) {
      EXPECT_EQ(got.subject, subject) << reader;
      EXPECT_EQ(got.names, names) << reader;
      EXPECT_EQ(got.fileNames, fileNames) << reader;
    }
  }
}


// ---- Hostile values in every field ----

// Python: header names, the To and Cc mailboxes, the subject, and per leaf
// part its type, file name and bytes; each text base64.
constexpr char kPythonHostileReader[] = R"(
import base64, sys, email
from email import policy
b = lambda s: '=' + base64.b64encode(s.encode('utf-8', 'surrogateescape')).decode()
for path in sys.argv[1:]:
  print('file ' + path)
  m = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)
  print('headers ' + b(','.join(k.lower() for k in m.keys())))
  for h in ('to', 'cc'):
    for a in (m[h].addresses if m[h] is not None else ()):
      print(h + ' ' + b(a.display_name) + ' ' + b(a.username) + ' ' + b(a.domain))
  print('subject ' + b(str(m['subject'])))
  def walk(p):
    if p.get_content_type() == 'message/rfc822':
      print('message ' + b(p.get_filename() or '') + ' ' + b(str(p.get_payload(0)['subject'])))
    elif p.is_multipart():
      for c in p.iter_parts():
        walk(c)
    else:
      data = p.get_payload(decode=True) or b''
      print('part ' + b(p.get_content_type()) + ' ' + b(p.get_filename() or '') + ' =' + base64.b64encode(data).decode())
  walk(m)
)";

struct Seen {
  std::string headers;
  std::vector<std::vector<std::string>> to, cc;  // name, user, domain
  std::string subject;
  std::vector<std::vector<std::string>> parts;   // type, file name, bytes
  std::vector<std::vector<std::string>> messages;  // file name, inner subject
};

// One Python run for all the messages: what it sees of each, by path.
std::map<std::string, Seen> PythonSees(const std::vector<std::string>& paths, const std::string& folder) {
  std::ofstream(folder + "/hostile.py") << kPythonHostileReader;
  std::string command = TAMBERLYN_PYTHON3 " '" + folder + "/hostile.py'";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::istringstream lines(testing::RunOutput(command));
  std::map<std::string, Seen> all;
  Seen* seen = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("file ")) {
      seen = &all[line.substr(5)];
      continue;
    }
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    std::vector<std::string> values;
    for (std::string w; words >> w;) values.push_back(DecodeBase64(w.substr(1)));  // each after a '='
    if (kind == "headers") seen->headers = values.at(0);
    if (kind == "to") seen->to.push_back(values);
    if (kind == "cc") seen->cc.push_back(values);
    if (kind == "subject") seen->subject = values.at(0);
    if (kind == "part") seen->parts.push_back(values);
    if (kind == "message") seen->messages.push_back(values);
  }
  return all;
}

void CollectParts(GMimeObject* parent, GMimeObject* part, gpointer data) {
  (void)parent;
  if (!GMIME_IS_PART(part)) return;
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  const char* name = g_mime_part_get_filename(GMIME_PART(part));
  static_cast<std::vector<std::vector<std::string>>*>(data)->push_back(
      {name != nullptr ? name : "", std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)});
  g_object_unref(out);
}

// GMime: the To and Cc mailboxes (name, address), subject and leaf parts
// (file name, bytes).
Seen GMimeSees(const std::string& text) {
  g_mime_init();
  Seen seen;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message != nullptr) {
    for (auto [list, out] : {std::pair{g_mime_message_get_to(message), &seen.to},
                             std::pair{g_mime_message_get_cc(message), &seen.cc}}) {
      for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        const char* name = internet_address_get_name(a);
        const char* addr = INTERNET_ADDRESS_IS_MAILBOX(a) ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))
                                                          : "(group)";
        out->push_back({Unfolded(name != nullptr ? name : ""), addr != nullptr ? addr : ""});
      }
    }
    const char* subject = g_mime_message_get_subject(message);
    seen.subject = subject != nullptr ? subject : "";
    g_mime_message_foreach(message, CollectParts, &seen.parts);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return seen;
}

// What a value becomes, as the builder documents it and as each reader
// reads it: in header texts CR and LF are blanks, and subjects, names and
// file names are trimmed; a display name past 16 KiB and an address no
// line holds are cut (the reader's text is then a prefix of the value, at
// least 16,000 and 700 bytes); GMime
// shows a NUL in a header text as '?' and ends a file name at it, Python
// reads a tab in a name as a blank.
std::string AsHeaderText(const std::string& value) { return TrimBlanks(LineBreaksToSpaces(value)); }
std::string AsGMimeText(std::string text) {
  std::replace(text.begin(), text.end(), '\0', '?');
  return text;
}
void ExpectCutAddress(const std::string& got, std::string want, const std::string& label) {
  if (want.size() > 700 && got.size() < want.size()) {
    EXPECT_GE(got.size(), 700u) << label;
    want.resize(got.size());
  }
  EXPECT_EQ(got, want) << label;
}
void ExpectName(const std::string& got, std::string want, const std::string& label) {
  if (want.size() > 16384 && got.size() < want.size()) {
    EXPECT_GE(got.size(), 16000u) << label;
    want.resize(got.size());
  }
  // A name with more text between two blanks than a line holds is folded
  // between encoded words: GMime joins them as RFC 2047 says, Python puts
  // a blank at each such fold (one per 432 bytes at most).
  if (got.size() > want.size() && got.size() - want.size() <= want.size() / 432) {
    std::string a = got;
    std::string b = want;
    std::erase(a, ' ');
    std::erase(b, ' ');
    EXPECT_EQ(a, b) << label;
    return;
  }
  EXPECT_EQ(got, want) << label;
}

// A text part is 7bit (and so "From " quoted in mbox) when BuildTextPart
// finds it so.
bool SevenBit(const std::string& text) { return BuildTextPart(text, "text/plain").transferEncoding == "7bit"; }

std::string MboxQuoted(const std::string& text) {
  std::string out;
  for (size_t start = 0; start < text.size();) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string::npos ? text.size() : lf + 1;
    if (text.compare(start, 5, "From ") == 0) out += '>';
    out.append(text, start, end - start);
    start = end;
  }
  return out;
}

// GMime's file names are C strings: they end at a NUL.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

std::vector<std::string> HostileValues() {
  std::vector<std::string> values = {
      "plain",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "
      "\xF0\x9F\x98\x80 e\xCC\x81",
      "quote \" inside \"and\" out\"",
      "back\\slash \\\" both",
      "=?utf-8?q?not_a_word?=",
      "=?UTF-8?B?YWFh?=.txt",
      "line\r\nBcc: injected@evil.org",
      "lf only\nX-Evil: 1",
      "tab\there",
      std::string("nul\0byte", 8),
      "a@b.c evil@example.org",
      "a@b.c\nevil@example.org",
      "Name <x@y.z>, other@evil.org",
      "semi;colon, comma (paren) [bracket] <angle>",
      "name*=utf-8''%41%42.txt",
      "From the start of a line",
      "  leading and trailing  ",
      "runs   of    blanks",
      std::string(70, 'w'),
      std::string(77, 'w'),
      std::string(1200, 'x'),
  };
  std::string words;
  for (int i = 0; i < 120; ++i) words += "word" + std::to_string(i) + (i % 3 == 0 ? "  " : " ");
  values.push_back(words);
  std::string euros;  // encoded in many words; GMime once stopped at the first padded one
  while (euros.size() < 2000) euros += "\xE2\x82\xAC two thousand ";
  values.push_back(euros);
  std::string huge;
  while (huge.size() < 17000) huge += "seventeen thousand ";
  values.push_back(huge);
  return values;
}

MimeSource HostileSource(const std::string& value) {
  MimeSource s;
  s.subject = value;
  s.sender = {"Ann", "SMTP", "", "ann@example.com"};
  s.recipients = {{value, "SMTP", "", "rcpt@example.org", 1}, {"Cc", "SMTP", "", value, 2}};
  s.internetMessageId = value;
  s.inReplyTo = value;
  s.references = "<ok@example.org> " + value;
  s.deliveryTime = 133542000000000000ULL;
  s.plainBody = value + "\nFrom here on\n";
  s.htmlBody = "<p>html</p>";
  s.attachments = {{value, value, value, true, "inline bytes"},
                   {value + ".bin", "", "", false, value},
                   {"fwd.eml", "message/rfc822", "", false, "Subject: inner\r\nFrom: a@b.c\r\n\r\nFrom me\r\n"}};
  return s;
}

TEST(BuilderRoundTrip, HostileValuesComeBackExactOrAsDocumented) {
  testsupport::TempFolder folder("hostile-values");
  const std::set<std::string> ours = {"x-mozilla-status", "x-mozilla-status2", "date", "from", "to", "cc", "subject",
                                      "message-id", "in-reply-to", "references", "mime-version", "content-type"};
  struct Built {
    std::string value;
    bool mbox;
    std::string text;
    std::string path;
  };
  std::vector<Built> built;
  std::vector<std::string> paths;
  for (const std::string& value : HostileValues()) {
    for (const bool mbox : {false, true}) {
      Built b{value, mbox, {}, folder / ("m" + std::to_string(built.size()) + ".eml")};
      MimeBuildStats stats;
      std::wstring error;
      ASSERT_TRUE(BuildMimeMessage(HostileSource(value), {mbox, false, "example.invalid"}, b.text, stats, error));
      std::ofstream(b.path, std::ios::binary) << b.text;
      paths.push_back(b.path);
      built.push_back(std::move(b));
    }
  }
  const std::map<std::string, Seen> pythonSees = PythonSees(paths, folder.path());
  for (const Built& b : built) {
    {
      const std::string& value = b.value;
      const std::string& text = b.text;
      const bool mbox = b.mbox;
      const std::string label = value.substr(0, 40);
      ASSERT_TRUE(pythonSees.count(b.path)) << label;
      const Seen& python = pythonSees.at(b.path);
      const Seen gmime = GMimeSees(text);

      // No header line and no recipient of the value's making.
      std::istringstream names(python.headers);
      for (std::string name; std::getline(names, name, ',');) EXPECT_TRUE(ours.count(name)) << label << ": " << name;
      for (const Seen* seen : {&python, &gmime}) {
        ASSERT_EQ(seen->to.size(), 1u) << label;
        ASSERT_EQ(seen->cc.size(), 1u) << label;
      }
      // Texts exact but for what the builder documents.
      const std::string subject = AsHeaderText(value);
      EXPECT_EQ(python.subject, subject) << label;
      EXPECT_EQ(gmime.subject, AsGMimeText(subject)) << label;
      std::string pythonName = TrimBlanks(subject);
      std::replace(pythonName.begin(), pythonName.end(), '\t', ' ');
      ExpectName(python.to[0][0], pythonName, label);
      ExpectName(gmime.to[0][0], AsGMimeText(TrimBlanks(subject)), label);
      EXPECT_EQ(python.to[0][1] + "@" + python.to[0][2], "rcpt@example.org") << label;
      // The address: as it is when it is one, else the value whole at the
      // placeholder domain (controls as blanks). Python decodes an encoded
      // word even inside a quoted local part.
      const std::string& domain = python.cc[0][2];
      if (value.find("=?") != std::string::npos) {
      } else if (domain == kExchangePlaceholderDomain) {
        std::string local = TrimBlanks(value);
        for (char& c : local) c = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        ExpectCutAddress(python.cc[0][1], local, label);
      } else {
        EXPECT_EQ(python.cc[0][1] + "@" + domain, TrimBlanks(value)) << label;
      }
      // Parts: the text with its final line break (">From " in mbox when it
      // is 7bit), the inline part named by the value, the file's bytes, the
      // attached message as a message.
      ASSERT_EQ(python.parts.size(), 4u) << label;
      const std::string body = value + "\nFrom here on\n";
      std::string plain = NormalizeLineEnds(body);
      std::erase(plain, '\r');
      if (mbox && SevenBit(body)) plain = MboxQuoted(plain);
      std::string got = python.parts[0][2];
      std::erase(got, '\r');
      EXPECT_EQ(got, plain) << label;
      const std::string fileName = LineBreaksToSpaces(value);
      EXPECT_EQ(python.parts[2][1], TrimBlanks(fileName)) << label;
      EXPECT_EQ(python.parts[3][1], TrimBlanks(fileName + ".bin")) << label;
      EXPECT_EQ(python.parts[3][2], value) << label;
      ASSERT_EQ(python.messages.size(), 1u) << label;
      EXPECT_EQ(python.messages[0][1], "inner") << label;
      ASSERT_EQ(gmime.parts.size(), 4u) << label;
      EXPECT_EQ(gmime.parts[2][0], UpToNul(TrimBlanks(fileName))) << label;
      EXPECT_EQ(gmime.parts[3][0], UpToNul(TrimBlanks(fileName + ".bin"))) << label;
      EXPECT_EQ(gmime.parts[3][1], value) << label;

      // In the mbox flavour no line (an attached message's included) could
      // be taken for the next message's envelope line.
      if (mbox) {
        EXPECT_EQ(text.find("\nFrom "), std::string::npos) << label;
      }

      // Our own reader takes it at the first parse, with the same recipients.
      MailMessage message;
      std::string parseError;
      ASSERT_TRUE(ParseEml(text, message, parseError)) << label << ": " << parseError;
      EXPECT_EQ(message.To().entries.size(), 1u) << label;
      EXPECT_EQ(message.Cc().entries.size(), 1u) << label;
      EXPECT_EQ(GetSubjectText(message), subject) << label;
    }
  }
}

}  // namespace
}  // namespace emlconv
