// Messages from manifests, end to end through the real programs: a generated
// archive of 10,000 messages read back member by member with libpff
// (pffexport) and libpst (readpst), the same archive in chunks and in one
// run (alike down to every value), seeds written by other programs, and
// every bad input the writer must survive with the right exit code.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "pstformat/manifest_names.h"
#include "platform/tests/test_support.h"
#include "platform/process.h"
#include "tools/pst_writer/check/checker.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "tools/pst_writer/gen/shared_archives.h"
#include "pstformat/ltp/property.h"
#include "tools/pst_writer/manifest/manifest.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/file_io.h"
#include "tools/pst_writer/tests/test_util.h"
#include "tools/pst_writer/writer_main.h"

namespace pstformat {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TempDir;

const std::string kWriter = PST_WRITER_EXE;
const std::string kSeed = PST_SEED_FILE;

std::string Hash(const std::string& bytes) { return std::to_string(std::hash<std::string>{}(bytes)); }

std::string Export(const std::string& pst, const std::string& target) {
  auto r = RunProgram({"pffexport", "-q", "-t", target, pst});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return target + ".export";
}

std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// pffexport (libpff as Debian 12 ships it) gets characters beyond the Basic
// Multilingual Plane wrong in message texts (U+1F680 comes out as U+1F281);
// readpst gets them right. Its texts are compared with every such character
// replaced on both sides.
std::string Bmp(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xF8) == 0xF0 && i + 3 < s.size()) {
      out += '?';
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The entry of `dir` whose name is `name` as pffexport spells it.
std::string FindPffEntry(const std::string& dir, const std::string& name, bool prefix) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (prefix ? n.rfind(name, 0) == 0 : Bmp(n) == Bmp(name)) return e.path().string();
  }
  return dir + "/" + name + " (missing)";
}

std::string FormatTime(uint64_t filetime, const char* format) {
  const time_t t = static_cast<time_t>(filetime / 10000000 - 11644473600ull);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// "Key:<tabs>value" lines of pffexport's text files.
std::multimap<std::string, std::string> KeyValues(const std::string& text) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of('\t', colon + 1);
    out.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  return out;
}

std::string One(const std::multimap<std::string, std::string>& kv, const std::string& key) {
  auto it = kv.find(key);
  return it == kv.end() ? "(absent)" : it->second;
}

std::string JoinNames(const ManifestMessage& m, RecipientType type) {
  std::string out;
  for (const auto& r : m.recipients) {
    if (r.type != type) continue;
    if (!out.empty()) out += "; ";
    out += Utf8(r.name.empty() ? r.email : r.name);
  }
  return out;
}

// Walks the manifest's folders beside a reader's export of them.
// `dirName(parentDir, siblingIndex, name, usedNames)` gives the directory a
// reader made for the folder.
using DirNamer = std::string (*)(size_t position, const std::string& name, std::set<std::string>& used);

std::string PffexportDir(size_t position, const std::string& name, std::set<std::string>& used) {
  if (used.insert(name).second) return name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "Folder%05zu", position);
  return buf;
}

std::string ReadpstDir(size_t, const std::string& name, std::set<std::string>& used) {
  std::string n = name;
  for (int k = 1; !used.insert(n).second; ++k) n = name + std::to_string(k);
  return n;
}

// Checks one message as pffexport wrote it against the manifest.
void CheckPffMessage(const std::string& dir, const ManifestMessage& m, const std::string& where) {
  SCOPED_TRACE(where);
  const auto headers = KeyValues(test::ReadAll(dir + "/OutlookHeaders.txt"));
  const std::string subject = Utf8(m.subject);
  EXPECT_EQ(Bmp(One(headers, "Conversation topic")), subject.empty() ? "(absent)" : Bmp(subject));
  // The subject is stored behind its prefix marker, which pffexport drops,
  // also before text that does not start in ASCII.
  EXPECT_EQ(Bmp(One(headers, "Subject")), Bmp(subject));
  EXPECT_EQ(Bmp(One(headers, "Sender name")), m.fromName.empty() ? "(absent)" : Bmp(Utf8(m.fromName)));
  EXPECT_EQ(One(headers, "Sender email address"), m.fromEmail.empty() ? "(absent)" : Utf8(m.fromEmail));
  if (m.filetime) {
    EXPECT_EQ(One(headers, "Delivery time"), FormatTime(m.filetime, "%b %d, %Y %H:%M:%S.000000000 UTC"));
    EXPECT_EQ(One(headers, "Client submit time"), One(headers, "Delivery time"));
  }
  const uint32_t flags = static_cast<uint32_t>(std::stoul(One(headers, "Flags"), nullptr, 16));
  EXPECT_EQ((flags & 1) != 0, m.read);
  EXPECT_EQ((flags & 0x10) != 0, !m.attachments.empty());
  if (m.hasHtml) {
    EXPECT_EQ(Bmp(test::ReadAll(dir + "/Message.html")), Bmp(m.bodyHtml));
  }
  if (m.hasPlain) {
    EXPECT_EQ(Bmp(test::ReadAll(dir + "/Message.txt")), Bmp(Utf8(m.bodyPlain)));
  }

  std::vector<std::string> want, got;
  const char* typeNames[] = {"", "To", "CC", "BCC"};
  for (const auto& r : m.recipients) {
    want.push_back(Bmp(Utf8(r.name)) + "|" + Bmp(Utf8(r.email)) + "|" + typeNames[static_cast<int>(r.type)]);
  }
  std::istringstream in(test::ReadAll(dir + "/Recipients.txt"));
  std::string line, name, email;
  while (std::getline(in, line)) {
    auto kv = KeyValues(line + "\n");
    if (kv.count("Display name")) name = One(kv, "Display name");
    if (kv.count("Email address")) email = One(kv, "Email address");
    if (kv.count("Recipient type")) {
      got.push_back(Bmp(name) + "|" + Bmp(email) + "|" + One(kv, "Recipient type"));
      name.clear();
      email.clear();
    }
  }
  EXPECT_EQ(got, want);

  for (size_t a = 0; a < m.attachments.size(); ++a) {
    const std::string file = FindPffEntry(dir + "/Attachments", std::to_string(a + 1) + "_", true);
    ASSERT_TRUE(test::FileExists(file)) << file;
    EXPECT_EQ(Bmp(fs::path(file).filename().string()), Bmp(std::to_string(a + 1) + "_" + Utf8(m.attachments[a].name)));
    EXPECT_EQ(Hash(test::ReadAll(file)), Hash(test::ReadAll(m.attachments[a].path))) << file;
  }
}

// The base64 text of text[from, to) decoded; other characters (line
// breaks, padding) are skipped.
std::string DecodeBase64(const std::string& text, size_t from, size_t to) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int n = 0;
  for (size_t i = from; i < to && i < text.size(); ++i) {
    size_t d = kAlphabet.find(text[i]);
    if (d == std::string::npos) continue;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    n += 6;
    if (n >= 8) {
      n -= 8;
      out += static_cast<char>((bits >> n) & 0xFF);
    }
  }
  return out;
}

// The decoded value of a header as readpst writes it (RFC 2047 words).
std::string DecodeHeader(const std::string& value) {
  std::string out;
  size_t pos = 0;
  bool lastWasWord = false;
  while (pos < value.size()) {
    size_t start = value.find("=?utf-8?B?", pos);
    if (start == std::string::npos) {
      out += value.substr(pos);
      break;
    }
    std::string between = value.substr(pos, start - pos);
    if (!(lastWasWord && between.find_first_not_of(" \t\r\n") == std::string::npos)) out += between;
    size_t end = value.find("?=", start + 10);
    if (end == std::string::npos) break;
    out += DecodeBase64(value, start + 10, end);
    pos = end + 2;
    lastWasWord = true;
  }
  return out;
}

std::map<std::string, std::string> MailHeaders(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, key;
  while (std::getline(in, line) && !line.empty()) {
    if ((line[0] == ' ' || line[0] == '\t') && !key.empty()) {
      out[key] += line;
      continue;
    }
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    key = line.substr(0, colon);
    out[key] = line.substr(colon + 2);
  }
  return out;
}

void CheckReadpstMessage(const std::string& file, const ManifestMessage& m, const std::string& where) {
  SCOPED_TRACE(where);
  const std::string text = test::ReadAll(file);
  auto h = MailHeaders(text);
  EXPECT_EQ(DecodeHeader(h["Subject"]), Utf8(m.subject));
  if (!m.fromEmail.empty()) {
    EXPECT_NE(h["From"].find("<" + Utf8(m.fromEmail) + ">"), std::string::npos) << h["From"];
  }
  EXPECT_EQ(DecodeHeader(h["To"]), JoinNames(m, RecipientType::kTo));
  EXPECT_EQ(DecodeHeader(h["Cc"]), JoinNames(m, RecipientType::kCc));
  EXPECT_EQ(DecodeHeader(h["X-libpst-forensic-bcc"]), JoinNames(m, RecipientType::kBcc));
  if (m.filetime) {
    EXPECT_EQ(h["Date"], FormatTime(m.filetime, "%a, %d %b %Y %H:%M:%S +0000"));
  }
  EXPECT_EQ(h.count("Status") && h["Status"] == "RO", m.read);
  const std::string body = m.hasHtml ? m.bodyHtml : Utf8(m.bodyPlain);
  EXPECT_NE(text.find(body), std::string::npos);
  for (size_t a = 0; a < m.attachments.size(); ++a) {
    const std::string att = file + "-" + Utf8(m.attachments[a].name);
    ASSERT_TRUE(test::FileExists(att)) << att;
    EXPECT_EQ(Hash(test::ReadAll(att)), Hash(test::ReadAll(m.attachments[a].path))) << att;
  }
}

struct Walker {
  Manifest& manifest;
  DirNamer namer;
  bool pff;  // pffexport's layout, else readpst's
  size_t checked = 0;
  void Walk(const ManifestFolder& f, const std::string& dir, size_t firstPosition) {
    // readpst numbers a folder's items, sub-folders included, and writes a
    // file for each message only: the k-th numbered file is the k-th message.
    std::vector<size_t> numbers;
    if (!pff) {
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && n.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(std::stoul(n));
      }
      std::sort(numbers.begin(), numbers.end());
      EXPECT_EQ(numbers.size(), f.messages.size()) << dir;
      if (numbers.size() != f.messages.size()) return;
    }
    for (size_t i = 0; i < f.messages.size(); ++i) {
      ManifestMessage m = manifest.ReadMessage(f, i);
      const std::string where = f.member + ".messages[" + std::to_string(i) + "]";
      if (pff) {
        char name[32];
        std::snprintf(name, sizeof name, "/Message%05zu", i + 1);
        CheckPffMessage(dir + name, m, where);
      } else {
        CheckReadpstMessage(dir + "/" + std::to_string(numbers[i]), m, where);
      }
      ++checked;
    }
    std::set<std::string> used;
    if (firstPosition > 1) used.insert("Deleted Items");
    for (size_t k = 0; k < f.folders.size(); ++k) {
      const std::string name = namer(firstPosition + k, Utf8(f.folders[k].name), used);
      const std::string sub = pff ? FindPffEntry(dir, name, false) : dir + "/" + name;
      ASSERT_TRUE(fs::is_directory(sub)) << sub;
      Walk(f.folders[k], sub, 1);
    }
  }
};

// Folder content counts against the contents tables, from pst_check's dump;
// rows are in the order the messages were added.
void ExpectCountsMatchContents(const std::string& pst) {
  auto r = RunProgram({PST_CHECK_EXE, pst, "--dump"});
  ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
  std::map<uint32_t, uint32_t> counts, rows, lastRow;
  std::istringstream in(r.output);
  std::string line;
  uint32_t node = 0;
  while (std::getline(in, line)) {
    if (line.rfind("node 0x", 0) == 0) {
      node = static_cast<uint32_t>(std::stoul(line.substr(5), nullptr, 16));
    } else if ((node & 0x1F) == 0x02 && line.rfind("  0x36020003 = ", 0) == 0) {
      counts[node >> 5] = static_cast<uint32_t>(std::stoul(line.substr(15), nullptr, 16));
    } else if ((node & 0x1F) == 0x0E && line.rfind("  row ", 0) == 0) {
      ++rows[node >> 5];
      const auto id = static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 16));
      EXPECT_GT(id, lastRow[node >> 5]) << "contents table " << std::hex << node;
      lastRow[node >> 5] = id;
    }
  }
  ASSERT_FALSE(counts.empty());
  for (auto [index, count] : counts) EXPECT_EQ(count, rows[index]) << "folder index " << index;
}

// The same generated messages built twice by the shared_archives fixture,
// in one writer run (NAME-one) and in runs of a chunk of messages each
// (NAME-chunks), as the engine does; both must pass the checker, the chunked
// one's folder counts must match its contents tables, and neither build may
// have changed the seed.
struct OneAndChunks {
  gen::SharedArchiveFiles one;
  gen::SharedArchiveFiles chunks;
};

OneAndChunks OpenOnceAndInChunks(const std::string& name) {
  OneAndChunks made;
  made.one = gen::OpenSharedArchive(SHARED_ARCHIVE_DIR, name + "-one");
  made.chunks = gen::OpenSharedArchive(SHARED_ARCHIVE_DIR, name + "-chunks");
  for (const gen::SharedArchiveFiles* built : {&made.one, &made.chunks}) {
    CheckReport r = CheckPstFile(built->pst);
    EXPECT_TRUE(r.ok()) << built->pst << ": " << (r.faults.empty() ? "" : r.faults[0]);
    EXPECT_EQ(built->seedDigest, gen::FileDigest(kSeed)) << built->pst;
  }
  ExpectCountsMatchContents(made.chunks.pst);
  return made;
}

TEST(WriterMessages, TenThousandMessagesReadBackThroughBothReadersAndChunksEqualOneRun) {
  TempDir dir;
  // Past 10,000, so that one run also commits part-way and goes on.
  const OneAndChunks made = OpenOnceAndInChunks("writer-10500");
  if (HasFailure()) return;
  const gen::GenResult& one = made.one.result;
  const std::string onePst = made.one.pst, chunksPst = made.chunks.pst;
  ASSERT_EQ(one.manifests.size(), 1u);
  ASSERT_EQ(made.chunks.result.manifests.size(), 6u);
  EXPECT_GT(one.exactDuplicates, 0u);
  EXPECT_GT(one.nearDuplicates, 0u);
  // Each chunk frees the tables and B-tree pages it replaces; the next one
  // writes into that space instead of growing the file.
  EXPECT_LE(fs::file_size(chunksPst), fs::file_size(onePst) * 21 / 20);

  // Chunks and one run: the same folders, messages, tables and values,
  // down to every byte. (Each file is then read by another reader.)
  EXPECT_TRUE(DumpPstContents(onePst) == DumpPstContents(chunksPst)) << "the chunks differ from one run";

  // Every member of every message, as libpff gives it back.
  Manifest manifest = LoadManifest(one.manifests[0]);
  ASSERT_EQ(manifest.messageCount, 10500u);
  Walker pff{manifest, PffexportDir, true};
  pff.Walk(manifest.root, Export(chunksPst, dir / "x") + "/Top of Personal Folders", 2);
  EXPECT_EQ(pff.checked, 10500u);

  // And as libpst gives it back.
  fs::create_directories(dir / "rp");
  auto rp = RunProgram({"readpst", "-8", "-S", "-j", "0", "-D", "-o", dir / "rp", onePst});
  ASSERT_EQ(rp.exitCode, 0) << rp.output;
  Walker lib{manifest, ReadpstDir, false};
  lib.Walk(manifest.root, dir / "rp/Personal Folders", 2);
  EXPECT_EQ(lib.checked, 10500u);
}

// One folder taking many small chunks: its contents table grows in place
// across row-matrix blocks, and the result equals one run.
TEST(WriterMessages, AFolderGrowingChunkByChunkEqualsOneRun) {
  TempDir dir;
  const OneAndChunks made = OpenOnceAndInChunks("folder-1300");
  if (HasFailure()) return;
  const gen::GenResult& one = made.one.result;
  ASSERT_EQ(made.chunks.result.manifests.size(), 8u);
  EXPECT_TRUE(DumpPstContents(made.one.pst) == DumpPstContents(made.chunks.pst)) << "the chunks differ from one run";
  fs::create_directories(dir / "rp");
  auto rp = RunProgram({"readpst", "-8", "-S", "-j", "0", "-D", "-o", dir / "rp", made.chunks.pst});
  ASSERT_EQ(rp.exitCode, 0) << rp.output;
  Manifest manifest = LoadManifest(one.manifests[0]);
  Walker lib{manifest, ReadpstDir, false};
  lib.Walk(manifest.root, dir / "rp/Personal Folders", 2);
  EXPECT_EQ(lib.checked, 1300u);
}

// Every node of a file with its properties and rows, as pst_check lists them.
std::string Dump(const std::string& pst) {
  const platform::ProcessResult r = RunProgram({PST_CHECK_EXE, pst, "--dump"});
  EXPECT_EQ(r.exitCode, 0) << pst << ": " << r.output.substr(0, 500);
  return r.output;
}

// A run that may extend its seed in place (as the engine's later chunks do),
// stopped among its messages, just before its new header or just after it
// (before the file is synced and the journal removed), leaves a journal
// that brings the seed back whole, whether the caller rolls it back or the
// next run finds it; the next run then writes what a run on a copy writes.
TEST(WriterMessages, AnInPlaceRunStoppedAnywhereIsRolledBackAndRunsAgain) {
  TempDir dir;
  gen::GenOptions o;
  o.seed = 7;
  o.messages = 700;
  o.attachmentShare = 0.2;
  o.attachmentSize = 2000;
  o.folders = 5;
  o.chunk = 400;
  const gen::GenResult g = gen::GenerateArchive(o, dir.path());
  ASSERT_EQ(g.manifests.size(), 2u);
  const std::string first = dir / "first.pst";
  ASSERT_EQ(gen::BuildWithWriter(kWriter, kSeed, {g.manifests[0]}, first), "");
  const auto copied = RunProgram({kWriter, "--manifest", g.manifests[1], "--seed", first, "--out", dir / "copied.pst"});
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  const std::string before = Dump(first);
  const std::string after = Dump(dir / "copied.pst");

  const std::string seed = dir / "seed.pst";
  const std::string out = dir / "out.pst";
  const std::string journal = out + tovrin::manifest::kTakeOverJournalSuffix;
  auto run = [&](const std::string& stop) {
    platform::ProcessOptions options;
    options.extraEnvironment = {std::string(tovrin::manifest::kTakeOverSeedEnv) + "=1",
                                "PST_WRITER_TEST_STOP=" + stop};
    return platform::RunProcess({kWriter, "--manifest", g.manifests[1], "--seed", seed, "--out", out}, options);
  };
  struct Case {
    const char* stop;
    bool callerRollsBack;
  };
  for (const Case c : {Case{"message:150", true}, Case{"header", true}, Case{"header", false}, Case{"written", true},
                       Case{"written", false}}) {
    SCOPED_TRACE(std::string(c.stop) + (c.callerRollsBack ? ", rolled back by the caller" : ", by the next run"));
    fs::remove(seed);
    fs::remove(out);
    fs::copy_file(first, seed);
    const platform::ProcessResult stopped = run(c.stop);
    EXPECT_EQ(stopped.signal, SIGKILL) << stopped.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    ASSERT_TRUE(test::FileExists(journal));
    if (c.callerRollsBack) {
      EXPECT_TRUE(OrThrow(RollBackJournal(journal, seed)));
      EXPECT_FALSE(test::FileExists(journal));
      EXPECT_TRUE(CheckPstFile(seed).ok());
      EXPECT_EQ(Dump(seed), before);
    }
    const platform::ProcessResult again = run("");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_TRUE(fs::equivalent(out, seed));
    EXPECT_FALSE(test::FileExists(journal));
    EXPECT_EQ(Dump(seed), after);
  }
  // A journal that belongs to another file is not applied to this one.
  fs::remove(out);
  fs::copy_file(first, dir / "other.pst");
  ASSERT_EQ(run("header").signal, SIGKILL);
  EXPECT_FALSE(OrThrow(RollBackJournal(journal, dir / "other.pst")));
  EXPECT_EQ(Dump(dir / "other.pst"), before);
}

// An in-place run waits for the disk twice, whatever it writes: once for
// the journal (before the maps and the header are overwritten) and once for
// the file (after the header). It never asks for the whole file system.
TEST(WriterMessages, AnInPlaceRunSyncsTheJournalOnceAndThenTheFileOnce) {
  TempDir dir;
  gen::GenOptions o;
  o.seed = 9;
  o.messages = 600;
  o.attachmentShare = 0.5;
  o.attachmentSize = 40000;
  o.chunk = 300;
  const gen::GenResult g = gen::GenerateArchive(o, dir.path());
  ASSERT_EQ(g.manifests.size(), 2u);
  const std::string seed = dir / "seed.pst";
  ASSERT_EQ(gen::BuildWithWriter(kWriter, kSeed, {g.manifests[0]}, seed), "");
  const std::string out = dir / "out.pst";
  const std::string trace = dir / "trace.txt";
  platform::ProcessOptions options;
  options.extraEnvironment = {std::string(tovrin::manifest::kTakeOverSeedEnv) + "=1"};
  const platform::ProcessResult run =
      platform::RunProcess({"strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,sync,syncfs,msync",
                            kWriter, "--manifest", g.manifests[1], "--seed", seed, "--out", out},
                           options);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::ifstream in(trace);
  std::vector<std::string> syncs;
  for (std::string line; std::getline(in, line);) {
    if (line.find("sync") != std::string::npos) syncs.push_back(line);
  }
  std::string all;
  for (const auto& line : syncs) all += line + "\n";
  ASSERT_EQ(syncs.size(), 2u) << all;
  EXPECT_NE(syncs[0].find("fsync("), std::string::npos) << all;
  EXPECT_NE(syncs[0].find(tovrin::manifest::kTakeOverJournalSuffix), std::string::npos) << all;
  EXPECT_NE(syncs[1].find("fsync("), std::string::npos) << all;
  EXPECT_NE(syncs[1].find("/seed.pst>"), std::string::npos) << all;
  EXPECT_TRUE(CheckPstFile(seed).ok());
}

// Blocks a run appended before its journal reached the disk (a power cut
// early in the run) lie past the end the old header names: a roll-back
// finding no journal, or only a journal's torn start, cuts them off.
TEST(WriterMessages, BytesPastTheHeadersEndAreCutWhenNoJournalCoversThem) {
  TempDir dir;
  const std::string seed = dir / "seed.pst";
  const std::string journal = dir / "out.pst.undo";
  const std::string before = Dump(kSeed);
  for (const bool tornJournal : {false, true}) {
    SCOPED_TRACE(tornJournal ? "torn journal" : "no journal");
    fs::remove(seed);
    fs::copy_file(kSeed, seed);
    {
      std::ofstream tail(seed, std::ios::binary | std::ios::app);
      tail << std::string(70000, 'x');
    }
    if (tornJournal) test::WriteAll(journal, "PSTW");
    EXPECT_FALSE(CheckPstFile(seed).ok());
    EXPECT_FALSE(OrThrow(RollBackJournal(journal, seed)));
    EXPECT_EQ(fs::file_size(seed), fs::file_size(kSeed));
    EXPECT_TRUE(CheckPstFile(seed).ok());
    EXPECT_EQ(Dump(seed), before);
    fs::remove(journal);
  }
  EXPECT_FALSE(OrThrow(RollBackJournal(journal, dir / "missing.pst")));
}

std::string MessageJson(const std::string& members) {
  return "{\"subject\":\"s\",\"from\":{\"name\":\"A\",\"email\":\"a@x\"},\"recipients\":[],\"read\":true," + members +
         "}";
}

std::string RootManifest(const std::vector<std::string>& messages) {
  std::string s = "{\"compatibilityMode\":\"Outlook2010RTM\",\"root\":{\"messages\":[";
  for (size_t i = 0; i < messages.size(); ++i) s += (i ? "," : "") + messages[i];
  return s + "],\"folders\":[{\"name\":\"F\",\"messages\":[],\"folders\":[]}]}}";
}

// The new data is sent to the disk in steps while a run goes on; a run
// killed after several such steps (three 3 MB attachments) still leaves a
// seed that rolls back whole: its size, and every node as it was.
TEST(WriterMessages, AnInPlaceRunKilledAfterMuchDataIsRolledBack) {
  TempDir dir;
  std::vector<std::string> messages;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int m = 0; m < 4; ++m) {
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(data.data() + i, &x, 8);
    }
    const std::string path = dir / ("a" + std::to_string(m) + ".bin");
    test::WriteAll(path, data);
    messages.push_back(MessageJson("\"attachments\":[{\"path\":\"" + path + "\",\"name\":\"a.bin\"}]"));
  }
  test::WriteAll(dir / "m.json", RootManifest(messages));
  const std::string seed = dir / "seed.pst";
  const std::string out = dir / "out.pst";
  const std::string journal = out + tovrin::manifest::kTakeOverJournalSuffix;
  fs::copy_file(kSeed, seed);
  const std::string before = Dump(seed);
  platform::ProcessOptions options;
  options.extraEnvironment = {std::string(tovrin::manifest::kTakeOverSeedEnv) + "=1", "PST_WRITER_TEST_STOP=message:3"};
  const platform::ProcessResult stopped =
      platform::RunProcess({kWriter, "--manifest", dir / "m.json", "--seed", seed, "--out", out}, options);
  EXPECT_EQ(stopped.signal, SIGKILL) << stopped.output;
  EXPECT_GT(fs::file_size(seed), fs::file_size(kSeed) + (9u << 20));
  EXPECT_TRUE(OrThrow(RollBackJournal(journal, seed)));
  EXPECT_EQ(fs::file_size(seed), fs::file_size(kSeed));
  EXPECT_TRUE(CheckPstFile(seed).ok());
  EXPECT_EQ(Dump(seed), before);
}

// A run started ahead with its standard input as the caller's gate: given
// up (end of file without a byte, or anything but the go) it ends with its
// own code before it has touched its seed or output; with its go it writes
// what an ungated run writes, byte for byte. A manifest that cannot be
// loaded still fails as it does ungated.
TEST(WriterMessages, AGatedRunTouchesNothingUntilItsGo) {
  TempDir dir;
  gen::GenOptions o;
  o.seed = 11;
  o.messages = 120;
  o.attachmentShare = 0.3;
  o.attachmentSize = 3000;
  o.chunk = 60;
  const gen::GenResult g = gen::GenerateArchive(o, dir.path());
  ASSERT_EQ(g.manifests.size(), 2u);
  const std::string first = dir / "first.pst";
  ASSERT_EQ(gen::BuildWithWriter(kWriter, kSeed, {g.manifests[0]}, first), "");
  test::WriteAll(dir / "bad.json", "{\"root\":");

  // Runs the writer with `input` as all its standard input, gated or not.
  auto run = [&](const std::string& manifest, const std::string& seed, const std::string& out, bool inPlace,
                 const char* input) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    if (input != nullptr) {
      EXPECT_EQ(::write(ends[1], input, std::strlen(input)), static_cast<ssize_t>(std::strlen(input)));
    }
    ::close(ends[1]);
    platform::ProcessOptions options;
    options.timeoutMs = 300000;
    options.extraEnvironment = {std::string(tovrin::manifest::kTakeOverSeedEnv) + (inPlace ? "=1" : "=0"),
                                std::string(tovrin::manifest::kWaitGoEnv) + (input != nullptr ? "=1" : "=0")};
    options.stdinFd = ends[0];
    const platform::ProcessResult r =
        platform::RunProcess({kWriter, "--manifest", manifest, "--seed", seed, "--out", out}, options);
    ::close(ends[0]);
    return r;
  };
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "on a copy");
    // What an ungated run makes: the extended seed, or the output.
    const std::string plainSeed = dir / "plain.pst", plainOut = dir / "plain-out.pst";
    fs::remove(plainSeed);
    fs::remove(plainOut);
    fs::copy_file(first, plainSeed);
    const platform::ProcessResult plain = run(g.manifests[1], plainSeed, plainOut, inPlace, nullptr);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const std::string written = test::ReadAll(inPlace ? plainSeed : plainOut);

    const std::string seed = dir / "seed.pst", out = dir / "out.pst";
    const std::string journal = out + tovrin::manifest::kTakeOverJournalSuffix;
    for (const char* input : {"", "0", "x1"}) {
      SCOPED_TRACE(std::string("given up with \"") + input + "\"");
      fs::remove(seed);
      fs::copy_file(first, seed);
      const platform::ProcessResult givenUp = run(g.manifests[1], seed, out, inPlace, input);
      EXPECT_EQ(givenUp.exitCode, kExitGivenUp) << givenUp.output;
      EXPECT_EQ(test::ReadAll(seed), test::ReadAll(first));
      EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
      EXPECT_FALSE(test::FileExists(journal));
    }
    fs::remove(seed);
    fs::copy_file(first, seed);
    const platform::ProcessResult gone = run(g.manifests[1], seed, out, inPlace, "1");
    ASSERT_EQ(gone.exitCode, 0) << gone.output;
    EXPECT_TRUE(test::ReadAll(inPlace ? seed : out) == written);
    EXPECT_FALSE(test::FileExists(journal));
    fs::remove(out);

    struct Bad {
      std::string manifest;
      int code;
      std::string message;
    };
    for (const Bad& bad : {Bad{dir / "none.json", 1, "IOException: cannot open manifest"},
                           Bad{dir / "bad.json", 2, "not valid JSON"}}) {
      SCOPED_TRACE(bad.manifest);
      const platform::ProcessResult r = run(bad.manifest, seed, out, inPlace, "1");
      EXPECT_EQ(r.exitCode, bad.code) << r.output;
      EXPECT_NE(r.output.find(bad.message), std::string::npos) << r.output;
      EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    }
  }
}

TEST(WriterMessages, BadInputIsHandledAsTheContractSays) {
  TempDir dir;
  test::WriteAll(dir / "empty.bin", "");
  test::WriteAll(dir / "data.bin", "0123456789");
  fs::create_directories(dir / "adir");
  const std::string seed = dir / "seed.pst";
  fs::copy_file(kSeed, seed);
  const std::string seedHash = test::Sha256(seed);
  auto att = [&](const std::string& path) {
    return MessageJson("\"attachments\":[{\"path\":\"" + path + "\",\"name\":\"n.bin\"}]");
  };
  std::string thousands = "\"recipients\":[";
  for (int i = 0; i < 10000; ++i) {
    thousands += std::string(i ? "," : "") + "{\"name\":\"R" + std::to_string(i) + "\",\"email\":\"r" +
                 std::to_string(i) + "@x\",\"type\":\"" + (i % 3 == 0 ? "to" : i % 3 == 1 ? "cc" : "bcc") + "\"}";
  }
  thousands += "]";
  // Attachment members holding `levels` attached messages, one in the other.
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "\"attachments\":[{\"name\":\"n\",\"message\":{\"subject\":\"level " + std::to_string(i + 1) + "\",";
      close += "}}]";
    }
    return open + "\"read\":true" + close;
  };
  auto nestedMember = [](int levels) {
    std::string member;
    for (int i = 0; i < levels; ++i) member += ".attachments[0].message";
    return member;
  };
  struct Case {
    std::string name;
    std::string manifest;
    int code;
    std::string message;  // in the output
  } cases[] = {
      {"attachment missing", RootManifest({att(dir / "none.bin")}), 1,
       "IOException: cannot open attachment file '" + (dir / "none.bin") + "' (member 'root.messages[0].attachments[0].path'"},
      {"attachment a folder", RootManifest({att(dir / "adir")}), 1, "IOException: attachment file"},
      {"attachment empty", RootManifest({att(dir / "empty.bin")}), 0, "1 messages"},
      {"body with NUL", RootManifest({MessageJson("\"bodyPlain\":\"a\\u0000b\",\"attachments\":[]")}), 0,
       "'root.messages[0].bodyPlain' at byte 147: NUL characters removed"},
      {"body with invalid UTF-8", RootManifest({MessageJson("\"bodyHtml\":\"<p>\xC3(\xFF</p>\",\"attachments\":[]")}), 0,
       "'root.messages[0].bodyHtml' at byte 146: invalid UTF-8 replaced by U+FFFD"},
      // A message with a bad member is left out alone (ABadMessageIsLeftOutAlone).
      {"date not a date", RootManifest({MessageJson("\"date\":\"2024-02-30T10:00:00Z\",\"attachments\":[]")}), 0,
       "left out: manifest: member 'root.messages[0].date' at byte 142: not a date"},
      {"date of another type", RootManifest({MessageJson("\"date\":20240101,\"attachments\":[]")}), 0,
       "left out: manifest: member 'root.messages[0].date' at byte 142: expected a string"},
      {"recipient type unknown",
       RootManifest({"{\"subject\":\"s\",\"recipients\":[{\"name\":\"a\",\"email\":\"\",\"type\":\"from\"}]}"}), 0,
       "left out: manifest: member 'root.messages[0].recipients[0].type' at byte 117"},
      {"attachment without path", RootManifest({MessageJson("\"attachments\":[{\"name\":\"x\"}]")}), 0,
       "left out: manifest: member 'root.messages[0].attachments[0]' at byte"},
      {"message not an object", RootManifest({"[]"}), 0,
       "left out: manifest: member 'root.messages[0]' at byte 58: expected an object"},
      {"attachment with path and message",
       RootManifest({MessageJson("\"attachments\":[{\"path\":\"" + (dir / "data.bin") +
                                 "\",\"message\":{\"subject\":\"x\"}}]")}),
       0, "left out: manifest: member 'root.messages[0].attachments[0]' at byte 150: the attachment has both"},
      {"attached messages nested too deep", RootManifest({MessageJson(nested(kMaxAttachedMessageDepth + 1))}), 0,
       "left out: manifest: member 'root.messages[0]" + nestedMember(kMaxAttachedMessageDepth + 1) + "' at byte"},
      {"attached messages nested to the limit", RootManifest({MessageJson(nested(kMaxAttachedMessageDepth))}), 0,
       "1 messages"},
      {"10,000 recipients", RootManifest({"{\"subject\":\"many\"," + thousands + ",\"attachments\":[]}"}), 0,
       "1 messages"},
  };
  for (const auto& c : cases) {
    test::WriteAll(dir / "m.json", c.manifest);
    const std::string out = dir / "o.pst";
    auto r = RunProgram({kWriter, "--manifest", dir / "m.json", "--seed", seed, "--out", out});
    EXPECT_EQ(r.exitCode, c.code) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
    EXPECT_EQ(test::FileExists(out), c.code == 0) << c.name;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << c.name << ": left " << entry.path();
    }
    EXPECT_EQ(test::Sha256(seed), seedHash) << c.name;
    if (c.code == 0) {
      CheckReport check = CheckPstFile(out);
      EXPECT_TRUE(check.ok()) << c.name << ": " << (check.faults.empty() ? "" : check.faults[0]);
      const std::string x = Export(out, dir / "x");
      const std::string msg = x + "/Top of Personal Folders/Message00001";
      if (c.name == "body with NUL") {
        EXPECT_EQ(test::ReadAll(msg + "/Message.txt"), "ab");
      }
      if (c.name == "body with invalid UTF-8") {
        EXPECT_EQ(test::ReadAll(msg + "/Message.html"), "<p>\xEF\xBF\xBD(\xEF\xBF\xBD</p>");
      }
      if (c.name == "attachment empty") {
        EXPECT_NE(test::ReadAll(msg + "/OutlookHeaders.txt").find("Has attachments"), std::string::npos);
      }
      if (c.name == "10,000 recipients") {
        const std::string rec = test::ReadAll(msg + "/Recipients.txt");
        size_t n = 0;
        for (size_t p = rec.find("Display name:"); p != std::string::npos; p = rec.find("Display name:", p + 1)) ++n;
        EXPECT_EQ(n, 10000u);
        EXPECT_NE(rec.find("r9999@x"), std::string::npos);
      }
      fs::remove_all(x);
      fs::remove(out);
    }
  }
}

// A damaged source can give a message the writer cannot write as it stands:
// that message alone is left out, named on a line of its own, and every
// other message of the manifest is written.
TEST(WriterMessages, ABadMessageIsLeftOutAlone) {
  TempDir dir;
  test::WriteAll(dir / "m.json",
                 "{\"root\":{\"messages\":[{\"subject\":\"first\"},"
                 "{\"subject\":\"bad\",\"props\":[{\"tag\":805765184,\"data\":\"\"}]}],"
                 "\"folders\":[{\"name\":\"F\",\"messages\":[{\"subject\":\"late\",\"date\":\"17876-10-26T00:00:00Z\"},"
                 "{\"subject\":\"last\"}]}]}}");
  auto r = RunProgram({kWriter, "--manifest", dir / "m.json", "--seed", kSeed, "--out", dir / "o.pst"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(std::string(tovrin::manifest::kWriterLeftOutPrefix) +
                          "manifest: member 'root.messages[1].props[0]' at byte 67: a value of type 0x40 takes 8 "
                          "bytes, not 0\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(std::string(tovrin::manifest::kWriterLeftOutPrefix) +
                          "manifest: member 'root.folders[0].messages[0].date'"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("2 messages"), std::string::npos) << r.output;
  CheckReport check = CheckPstFile(dir / "o.pst");
  EXPECT_TRUE(check.ok()) << (check.faults.empty() ? "" : check.faults[0]);
  ExpectCountsMatchContents(dir / "o.pst");
  const std::string x = Export(dir / "o.pst", dir / "x") + "/Top of Personal Folders";
  EXPECT_NE(test::ReadAll(x + "/Message00001/OutlookHeaders.txt").find("first"), std::string::npos);
  EXPECT_FALSE(fs::exists(x + "/Message00002"));
  EXPECT_NE(test::ReadAll(x + "/F/Message00001/OutlookHeaders.txt").find("last"), std::string::npos);
  EXPECT_FALSE(fs::exists(x + "/F/Message00002"));
}

// A manifest found bad only after messages were written leaves nothing: a
// run on a copy leaves no output, a run in place rolls its seed back (every
// node as it was; only free space may hold what the run wrote). A manifest
// longer than one commit is checked first in place, so the seed is never
// written. A message with a bad member is left out in both modes.
TEST(WriterMessages, ABadManifestFoundLateLeavesNothingInEitherMode) {
  TempDir dir;
  const std::string missing = MessageJson("\"attachments\":[{\"path\":\"" + (dir / "none.bin") + "\",\"name\":\"n\"}]");
  auto messages = [](size_t n, const std::string& last) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("{\"subject\":\"m" + std::to_string(i) + "\",\"bodyPlain\":\"b\"}");
    out.push_back(last);
    return RootManifest(out);
  };
  struct Case {
    const char* name;
    std::string manifest;
    bool inPlaceOnly;
    int code;
    std::string message;
  } cases[] = {
      {"attachment missing", messages(300, missing), false, 1, "IOException: cannot open attachment file"},
      {"not valid JSON", messages(300, "{\"subject\":tru}"), false, 2, "pst_writer: manifest: not valid JSON"},
      {"attachment missing after more than a commit", messages(10000, missing), true, 1,
       "IOException: cannot open attachment file"},
      {"a bad member", messages(300, MessageJson("\"date\":\"never\"")), false, 0,
       "left out: manifest: member 'root.messages[300].date'"},
  };
  const std::string seed = dir / "seed.pst";
  const std::string out = dir / "out.pst";
  const std::string journal = out + tovrin::manifest::kTakeOverJournalSuffix;
  for (const Case& c : cases) {
    test::WriteAll(dir / "m.json", c.manifest);
    for (const bool inPlace : {false, true}) {
      if (c.inPlaceOnly && !inPlace) continue;
      SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", on a copy"));
      fs::remove(seed);
      fs::remove(out);
      fs::copy_file(kSeed, seed);
      const std::string before = test::Sha256(seed);
      const std::string nodes = Dump(seed);
      platform::ProcessOptions options;
      options.timeoutMs = 300000;
      options.extraEnvironment = {std::string(tovrin::manifest::kTakeOverSeedEnv) + (inPlace ? "=1" : "=0")};
      const platform::ProcessResult r =
          platform::RunProcess({kWriter, "--manifest", dir / "m.json", "--seed", seed, "--out", out}, options);
      EXPECT_EQ(r.exitCode, c.code) << r.output;
      EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
      EXPECT_FALSE(test::FileExists(journal));
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
      }
      if (c.code != 0) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
        EXPECT_EQ(fs::file_size(seed), fs::file_size(kSeed));
        EXPECT_EQ(Dump(seed), nodes);
        EXPECT_TRUE(CheckPstFile(seed).ok());
        if (!inPlace || c.inPlaceOnly) {
          EXPECT_EQ(test::Sha256(seed), before);
        }
        continue;
      }
      EXPECT_NE(r.output.find(" 300 messages"), std::string::npos) << r.output;
      EXPECT_EQ(test::Sha256(seed) == before, !inPlace);
      CheckReport check = CheckPstFile(out);
      EXPECT_TRUE(check.ok()) << (check.faults.empty() ? "" : check.faults[0]);
    }
  }
}

TEST(WriterMessages, TwoThousandAndTwoThousandAndOneMessagesInOneManifest) {
  for (size_t n : {2000u, 2001u}) {
    TempDir dir;
    std::vector<std::string> msgs;
    for (size_t i = 0; i < n; ++i) {
      msgs.push_back("{\"subject\":\"m" + std::to_string(i) + "\",\"bodyPlain\":\"b\",\"date\":\"2024-01-01T00:00:00Z\"," +
                     "\"read\":" + (i % 2 ? "true" : "false") + "}");
    }
    test::WriteAll(dir / "m.json", RootManifest(msgs));
    auto r = RunProgram({kWriter, "--manifest", dir / "m.json", "--seed", kSeed, "--out", dir / "o.pst"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(std::to_string(n) + " messages"), std::string::npos) << r.output;
    CheckReport check = CheckPstFile(dir / "o.pst");
    EXPECT_TRUE(check.ok()) << (check.faults.empty() ? "" : check.faults[0]);
    ExpectCountsMatchContents(dir / "o.pst");
    const std::string x = Export(dir / "o.pst", dir / "x");
    char last[32];
    std::snprintf(last, sizeof last, "/Message%05zu", n);
    EXPECT_NE(test::ReadAll(x + "/Top of Personal Folders" + last + "/OutlookHeaders.txt")
                  .find("m" + std::to_string(n - 1)),
              std::string::npos);
  }
}

// A 200 MB attachment goes through in bounded pieces: the writer's peak
// memory stays far below the attachment's size, and the bytes come back.
TEST(WriterMessages, AHugeAttachmentIsStreamed) {
  if (!test::FileExists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is not installed";
  TempDir dir;
  {
    std::ofstream f(dir / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (int mb = 0; mb < 200; ++mb) {
      for (size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
      }
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  test::WriteAll(dir / "m.json", RootManifest({MessageJson("\"attachments\":[{\"path\":\"" + (dir / "big.bin") +
                                                            "\",\"name\":\"big.bin\"}]")}));
  auto r = RunProgram({"/usr/bin/time", "-f", "peak %M", kWriter, "--manifest", dir / "m.json", "--seed", kSeed, "--out",
                       dir / "o.pst"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const size_t peak = r.output.rfind("peak ");
  ASSERT_NE(peak, std::string::npos) << r.output;
  const long kilobytes = std::stol(r.output.substr(peak + 5));
  EXPECT_LT(kilobytes, 64 * 1024) << "peak resident memory in KiB";
  CheckReport check = CheckPstFile(dir / "o.pst");
  EXPECT_TRUE(check.ok()) << (check.faults.empty() ? "" : check.faults[0]);
  const std::string x = Export(dir / "o.pst", dir / "x");
  EXPECT_EQ(test::Sha256(x + "/Top of Personal Folders/Message00001/Attachments/1_big.bin"),
            test::Sha256(dir / "big.bin"));
}

// The data of the MIME part that names `filename` in readpst's text.
std::string MimePartData(const std::string& text, const std::string& filename) {
  const size_t named = text.find("filename=\"" + filename + "\"");
  if (named == std::string::npos) return "(no part " + filename + ")";
  const size_t at = text.find("\n\n", named);
  return at == std::string::npos ? std::string() : DecodeBase64(text, at, text.find("\n\n", at + 2));
}

// The subjects of a readpst message file, attached messages included, in
// the order they appear.
std::vector<std::string> Subjects(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = text.find("\nSubject: "); at != std::string::npos; at = text.find("\nSubject: ", at + 1)) {
    out.push_back(DecodeHeader(text.substr(at + 10, text.find('\n', at + 1) - at - 10)));
  }
  return out;
}

// A message with a file and an attached message, which has a file and an
// attached message of its own: every level comes back through both readers
// with its own texts and attachment bytes.
TEST(WriterMessages, AttachedMessagesNestWithTheirOwnAttachments) {
  TempDir dir;
  std::string innerBytes;
  for (int i = 0; i < 40 * 256; ++i) innerBytes += static_cast<char>(i & 0xFF);
  test::WriteAll(dir / "inner.bin", innerBytes);  // beyond a heap value: in a sub-node of a sub-node
  test::WriteAll(dir / "outer.bin", "outer attachment");
  const std::string deepest =
      "{\"subject\":\"Deepest\",\"bodyPlain\":\"deepest body\",\"from\":{\"name\":\"Dee\",\"email\":\"dee@x.org\"},"
      "\"recipients\":[],\"read\":true,\"attachments\":[]}";
  const std::string middle =
      "{\"subject\":\"Middle \xC3\xA9\",\"bodyHtml\":\"<p>middle body</p>\",\"from\":{\"name\":\"Mid Sender\",\"email\":"
      "\"mid@x.org\"},\"recipients\":[{\"name\":\"Rita\",\"email\":\"rita@x.org\",\"type\":\"to\"}],"
      "\"date\":\"2020-05-12T05:45:17Z\",\"read\":false,\"attachments\":[{\"path\":\"" +
      (dir / "inner.bin") + "\",\"name\":\"inner.bin\"},{\"name\":\"the deepest\",\"message\":" + deepest + "}]}";
  test::WriteAll(dir / "m.json",
                 RootManifest({MessageJson("\"bodyPlain\":\"" + std::string(3000, 'o') +
                                           "\",\"attachments\":[{\"path\":\"" + (dir / "outer.bin") +
                                           "\",\"name\":\"outer.bin\"},{\"name\":\"Middle\",\"message\":" + middle +
                                           "}]")}));
  auto r = RunProgram({kWriter, "--manifest", dir / "m.json", "--seed", kSeed, "--out", dir / "o.pst"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  CheckReport check = CheckPstFile(dir / "o.pst");
  EXPECT_TRUE(check.ok()) << (check.faults.empty() ? "" : check.faults[0]);

  const std::string top = Export(dir / "o.pst", dir / "x") + "/Top of Personal Folders/Message00001";
  EXPECT_EQ(test::ReadAll(top + "/Message.txt"), std::string(3000, 'o'));
  EXPECT_EQ(test::ReadAll(top + "/Attachments/1_outer.bin"), "outer attachment");
  const std::string mid = top + "/Attachments/Attachment00002/Message00001";
  auto headers = KeyValues(test::ReadAll(mid + "/OutlookHeaders.txt"));
  EXPECT_EQ(One(headers, "Subject"), "Middle \xC3\xA9");
  EXPECT_EQ(One(headers, "Sender name"), "Mid Sender");
  EXPECT_EQ(One(headers, "Sender email address"), "mid@x.org");
  EXPECT_NE(One(headers, "Flags").find("Unread, Has attachments"), std::string::npos);
  EXPECT_EQ(One(headers, "Delivery time"), "May 12, 2020 05:45:17.000000000 UTC");
  EXPECT_EQ(test::ReadAll(mid + "/Message.html"), "<p>middle body</p>");
  EXPECT_NE(test::ReadAll(mid + "/Recipients.txt").find("rita@x.org"), std::string::npos);
  EXPECT_EQ(test::ReadAll(mid + "/Attachments/1_inner.bin"), innerBytes);
  const std::string deep = mid + "/Attachments/Attachment00002/Message00001";
  EXPECT_EQ(One(KeyValues(test::ReadAll(deep + "/OutlookHeaders.txt")), "Subject"), "Deepest");
  EXPECT_EQ(test::ReadAll(deep + "/Message.txt"), "deepest body");

  // readpst writes an attached message as a message/rfc822 part of its parent.
  auto rp = RunProgram({"readpst", "-8", "-S", "-j", "0", "-D", "-q", "-o", dir.path(), dir / "o.pst"});
  ASSERT_EQ(rp.exitCode, 0) << rp.output;
  const std::string text = test::ReadAll(dir / "Personal Folders/1");
  EXPECT_EQ(test::ReadAll(dir / "Personal Folders/1-outer.bin"), "outer attachment");
  EXPECT_EQ(Subjects(text), (std::vector<std::string>{"s", "Middle \xC3\xA9", "Deepest"}));
  EXPECT_NE(text.find("From: \"Mid Sender\" <mid@x.org>"), std::string::npos);
  EXPECT_NE(text.find("<p>middle body</p>"), std::string::npos);
  EXPECT_NE(text.find("From: Dee <dee@x.org>"), std::string::npos);
  EXPECT_NE(text.find("deepest body"), std::string::npos);
  EXPECT_EQ(MimePartData(text, "inner.bin"), innerBytes);
}

// Messages are built on several threads ahead of their turn and placed in
// order: the file must come out byte for byte as one thread writes it,
// whatever the messages hold: named properties new to the file (built in
// their turn), a large attachment
// (streamed in its turn), a sub-node tree over several blocks, attached
// messages.
TEST(WriterMessages, ThreadsWriteTheSameFileAsOne) {
  TempDir dir;
  test::WriteAll(dir / "big.bin", std::string(700 << 10, 'b'));
  test::WriteAll(dir / "small.bin", "small");
  auto attachment = [&](const std::string& file, int n) {
    return "{\"path\":\"" + (dir / file) + "\",\"name\":\"a" + std::to_string(n) + ".bin\"}";
  };
  std::vector<std::string> messages;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> atts;
    if (i % 7 == 0) atts.push_back(attachment("small.bin", i));
    if (i == 123) atts.push_back(attachment("big.bin", i));
    if (i == 200) {
      for (int k = 0; k < 400; ++k) atts.push_back(attachment("small.bin", k));
    }
    if (i == 250) atts.push_back("{\"name\":\"inner\",\"message\":" + MessageJson("\"attachments\":[]") + "}");
    // Repairs beyond those listed, and messages left out, among them.
    std::string members = "\"bodyPlain\":\"body " + std::to_string(i) + (i % 5 == 1 ? "\xFF" : "") + "\",";
    if (i == 77 || i == 211) members += "\"date\":\"never\",";
    members += "\"attachments\":[";
    for (size_t k = 0; k < atts.size(); ++k) members += (k ? "," : "") + atts[k];
    members += "]";
    if (i >= 150 && i % 3 == 0) {
      members += ",\"recipients\":[{\"name\":\"R\",\"props\":[{\"tag\":1610678530,\"data\":\"cm93\"}]}],"
                 "\"props\":[{\"tag\":1610678530,\"data\":\"aGVsbG8=\"},{\"tag\":2147549187,\"data\":\"AQAAAA==\","
                 "\"guid\":\"00062008-0000-0000-c000-000000000046\",\"lid\":" +
                 std::to_string(0x8500 + i % 5) + "}]";
    }
    messages.push_back(MessageJson(members));
  }
  test::WriteAll(dir / "m.json", RootManifest(messages));
  auto run = [&](const std::string& threads, const std::string& out) {
    platform::ProcessOptions o;
    o.timeoutMs = 300000;
    o.extraEnvironment = {std::string(kWriterThreadsEnv) + "=" + threads};
    return platform::RunProcess({kWriter, "--manifest", dir / "m.json", "--seed", kSeed, "--out", out}, o);
  };
  const auto one = run("1", dir / "one.pst");
  const auto eight = run("8", dir / "eight.pst");
  ASSERT_EQ(one.exitCode, 0) << one.output;
  ASSERT_EQ(eight.exitCode, 0) << eight.output;
  EXPECT_TRUE(test::ReadAll(dir / "one.pst") == test::ReadAll(dir / "eight.pst"));
  // Checked as they are written, the messages give the notes a check of the
  // whole manifest first gives, in the same order.
  const Manifest checked = ParseManifest(test::ReadAll(dir / "m.json"));
  ASSERT_EQ(checked.leftOut.size(), 2u);
  ASSERT_EQ(checked.warningCount, 60u);
  std::string notes;
  for (const auto& w : checked.warnings) notes += "pst_writer: warning: " + w + "\n";
  for (const auto& w : checked.leftOut) notes += tovrin::manifest::kWriterLeftOutPrefix + w + "\n";
  notes += "pst_writer: warning: 10 more repairs\n";
  EXPECT_NE(one.output.find(notes), std::string::npos) << one.output;
  EXPECT_NE(eight.output.find(notes), std::string::npos) << eight.output;
  EXPECT_NE(eight.output.find(" 298 messages"), std::string::npos) << eight.output;
  CheckReport check = CheckPstFile(dir / "eight.pst");
  EXPECT_TRUE(check.ok()) << (check.faults.empty() ? "" : check.faults[0]);
}

// A helper that meets a name new to the file leaves the message whole, raw
// values read before the name and after it, for the adding thread to build
// in its turn from that same read: every message is read from the manifest
// once, and the file is the one a single thread writes, every value kept.
TEST(WriterMessages, MessagesWithNewNamesAreReadOnceAndKeepTheirValues) {
  TempDir dir;
  test::WriteAll(dir / "a.bin", "attached");
  const std::string raw = "{\"tag\":1610678530,\"data\":\"aGVsbG8=\"}";
  auto named = [](int lid) {
    return "{\"tag\":2147549187,\"data\":\"AQAAAA==\",\"guid\":\"00062008-0000-0000-c000-000000000046\",\"lid\":" +
           std::to_string(lid) + "}";
  };
  std::vector<std::string> messages;
  for (int i = 0; i < 40; ++i) {
    std::string members = "\"bodyPlain\":\"body " + std::to_string(i) + "\",\"recipients\":[{\"name\":\"R\",\"props\":[" +
                          raw + "]}],\"attachments\":[";
    if (i == 5) {
      // New names in an attached message and on its attachment, under raw values.
      members += "{\"name\":\"inner\",\"props\":[" + raw + "," + named(0x8611) + "],\"message\":" +
                 MessageJson("\"attachments\":[{\"path\":\"" + (dir / "a.bin") + "\"}],\"props\":[" + named(0x8612) +
                             "," + raw + "]") +
                 "}";
    }
    members += "],\"props\":[" + raw;
    if (i % 9 == 3) members += "," + named(0x8600 + i) + "," + raw;
    members += "]";
    messages.push_back(MessageJson(members));
  }
  test::WriteAll(dir / "m.json", RootManifest(messages));
  auto run = [&](const char* threads, const std::string& out) {
    const testsupport::ScopedEnv threadCount(kWriterThreadsEnv, threads);
    const size_t before = MessageReadsSoFar();
    std::ostringstream os, err;
    EXPECT_EQ(RunWriterProgram({"--manifest", dir / "m.json", "--seed", kSeed, "--out", out}, os, err), 0) << err.str();
    return MessageReadsSoFar() - before;
  };
  EXPECT_EQ(run("1", dir / "one.pst"), messages.size());
  EXPECT_EQ(run("8", dir / "eight.pst"), messages.size());
  EXPECT_TRUE(test::ReadAll(dir / "one.pst") == test::ReadAll(dir / "eight.pst"));
  CheckReport check = CheckPstFile(dir / "eight.pst");
  EXPECT_TRUE(check.ok()) << (check.faults.empty() ? "" : check.faults[0]);
}

// Seeds written by other programs: messages go into their folders, the seed
// file stays byte for byte as it was, and what was there comes through.
TEST(WriterMessages, MessagesAddedToForeignSeedsLeaveTheSeedUntouched) {
  const char* seeds[] = {"outlook-pst-rs__Empty.pst", "libyal-testdata__outlook.pst",
                         "tika__testPST_variousBodyTypes.pst", "pstsdk__sample1.pst",
                         "aspose__PersonalStorageFile1.pst"};
  for (const char* name : seeds) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string seed = test::Fixture(name);
    const std::string before = test::Sha256(seed);
    gen::GenOptions o;
    o.seed = 7;
    o.messages = 300;
    o.folders = 4;
    o.attachmentShare = 0.5;
    o.attachmentSize = 2000;
    o.chunk = 100;
    gen::GenResult g = gen::GenerateArchive(o, dir.path());
    ASSERT_EQ(gen::BuildWithWriter(kWriter, seed, g.manifests, dir / "o.pst"), "");
    EXPECT_EQ(test::Sha256(seed), before);
    const auto added = test::NewFaults(dir / "o.pst", seed);
    EXPECT_TRUE(added.empty()) << added[0];
    auto rp = RunProgram({"readpst", "-j", "0", "-D", "-o", dir.path(), "-t", "e", dir / "o.pst"});
    EXPECT_EQ(rp.exitCode, 0) << rp.output;
    size_t done = 0;
    std::istringstream in(rp.output);
    std::string line;
    while (std::getline(in, line)) {
      size_t p = line.find(" items done");
      size_t q = line.rfind(" - ", p);
      if (p != std::string::npos && q != std::string::npos) done += std::stoul(line.substr(q + 3, p - q - 3));
    }
    EXPECT_GE(done, 300u) << rp.output;
  }
}

}  // namespace
}  // namespace pstformat
