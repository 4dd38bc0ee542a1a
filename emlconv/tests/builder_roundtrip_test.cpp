// What the MIME builder writes comes back exactly, read by Python's email
// package and by GMime: display names (quoted, encoded, long enough to
// fold), subjects (a run of blanks, one 1,200-character word) and file
// names with runs of blanks and names long enough to need RFC 2231
// sections.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emlconv/message_builder.h"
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
        r.names.push_back(name != nullptr ? name : "");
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

}  // namespace
}  // namespace emlconv
