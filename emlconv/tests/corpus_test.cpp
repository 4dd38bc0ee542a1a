// Real messages from public mail projects' test suites (tests/corpus, their
// sources in SOURCES) and small messages of our own that show each fault
// the library once had, read by the library and by Python's email package
// (policy.default): every compared field agrees, except the differences
// listed in EXPECTED_DIFFERENCES with their reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "emlconv/eml_load.h"
#include "emlconv/message_page.h"
#include "emlconv/tests/run_output.h"
#include "emlconv/text_decoders.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
  const char* source = std::getenv("TAMBERLYN_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/emlconv/tests";
}

using Fields = std::map<std::string, std::string>;

// Line ends as LF, blanks at line ends and at the end dropped: the two
// readers differ there only in how they hand text on.
std::string NormalText(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      text[i] = '\n';
    }
    if (text[i] == '\n') {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    }
    out += text[i];
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

// The part written out as a file is written a chunk at a time, so its hash
// against Python's also checks the chunking.
std::string Sha256(const PartContent& content, const fs::path& scratch) {
  if (!content.WriteDecoded(scratch.string())) return "unwritten";
  const std::string line = testing::RunOutput("sha256sum '" + scratch.string() + "'");
  return line.substr(0, 64);
}

Fields OurFields(const fs::path& path, const fs::path& scratch) {
  Fields fields;
  MailMessage message;
  std::string error;
  if (!LoadEml(platform::Utf8ToWide(path.string()), message, error)) {
    fields["error"] = error;
    return fields;
  }
  fields["subject"] = GetSubjectText(message);
  fields["from"] = FormatSenderText(message.From());
  fields["to"] = FormatSenderText(message.To());
  fields["cc"] = FormatSenderText(message.Cc());
  fields["date"] = FormatMessageDate(message);
  BodyTexts texts;
  CollectBodyTexts(message.Root(), texts);
  // Every text shown, plain text preferred where there is a choice.
  std::string shown;
  for (const MailPart* part : ShownTextParts(message.Root(), "plain")) {
    if (part != texts.plainShown.front()) shown += "\n";
    shown += DecodeToUtf8(part->content.Decoded(), part->charset);
  }
  fields["text"] = NormalText(shown);
  std::string files;
  for (const MailPart* part : ListedFiles(message, texts)) {
    if (!files.empty()) files += "\n";
    files += part->name + ":" + (part->mediaType == "message" ? std::string("message") : Sha256(part->content, scratch));
  }
  fields["files"] = files;
  return fields;
}

std::map<std::string, Fields> PythonFields(const std::string& folder) {
  std::map<std::string, Fields> all;
  std::istringstream lines(testing::RunOutput(TAMBERLYN_PYTHON3 " '" + SourceDir() + "/corpus_fields.py' '" + folder + "'"));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    std::string value = DecodeBase64(line.substr(tab2 + 1));
    if (line.compare(tab1 + 1, tab2 - tab1 - 1, "text") == 0) value = NormalText(value);
    all[line.substr(0, tab1)][line.substr(tab1 + 1, tab2 - tab1 - 1)] = value;
  }
  return all;
}

// "file field: reason" lines; '#' starts a comment.
std::map<std::string, std::string> ExpectedDifferences() {
  std::map<std::string, std::string> expected;
  std::ifstream in(SourceDir() + "/corpus/EXPECTED_DIFFERENCES");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    expected[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return expected;
}

TEST(Corpus, AgreesWithPythonFieldByField) {
  testsupport::TempFolder scratch("corpus");
  const std::string folder = SourceDir() + "/corpus";
  const std::map<std::string, Fields> python = PythonFields(folder);
  const std::map<std::string, std::string> expected = ExpectedDifferences();
  std::set<std::string> differing;
  size_t messages = 0;
  for (const auto& [file, theirs] : python) {
    ++messages;
    const Fields ours = OurFields(fs::path(folder) / file, fs::path(scratch.path()) / "part");
    if (ours.count("error") != 0) {
      differing.insert(file + " *");
      EXPECT_TRUE(expected.count(file + " *")) << file << " does not load: " << ours.at("error");
      continue;
    }
    for (const auto& [field, value] : theirs) {
      const std::string key = file + " " + field;
      const auto mine = ours.find(field);
      const bool same = mine != ours.end() && mine->second == value;
      if (same) continue;
      differing.insert(key);
      EXPECT_TRUE(expected.count(key)) << key << "\n  ours:   " << (mine == ours.end() ? "(none)" : mine->second)
                                       << "\n  Python: " << value;
    }
  }
  for (const auto& [key, reason] : expected) {
    EXPECT_TRUE(differing.count(key)) << key << " agrees now; take it off the list";
  }
  EXPECT_GE(messages, 40u);
}

}  // namespace
}  // namespace emlconv
