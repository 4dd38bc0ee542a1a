/*
 * Makes generated archives once into per-name folders and lets tests read them back.
 * SharedArchiveList holds fixed option sets tagged by group. MakeSharedArchive builds a "from"
 * line out of the options and the size and modification time of the writer, seed and maker; when
 * the first line of made.txt already equals it, nothing is done. Otherwise it wipes the folder,
 * generates the manifests, digests the seed, runs the writer, writes made.txt and strips write
 * permission from the files. OpenSharedArchive parses made.txt back into a GenResult, the manifest
 * paths and the seed digest.
 */
#include "tools/pst_writer/gen/shared_archives.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pstformat::gen {

namespace fs = std::filesystem;

namespace {

// Sets only seed, count, attachments, folders and chunk; the duplicate shares and the raw-property
// share keep whatever GenOptions starts with.
GenOptions Options(uint64_t seed, size_t messages, double attachmentShare, size_t attachmentSize, size_t folders,
                   size_t chunk) {
  GenOptions o;
  o.seed = seed;
  o.messages = messages;
  o.attachmentShare = attachmentShare;
  o.attachmentSize = attachmentSize;
  o.folders = folders;
  o.chunk = chunk;
  return o;
}

// What an archive is made from, as one line: its options and the size and
// time of each program and file that makes it.
std::string MadeFrom(const GenOptions& o, const std::vector<std::string>& inputs) {
  std::ostringstream line;
  line << "seed=" << o.seed << " messages=" << o.messages << " exact=" << o.exactDuplicates
       << " near=" << o.nearDuplicates << " attachments=" << o.attachmentShare << " size=" << o.attachmentSize
       << " folders=" << o.folders << " chunk=" << o.chunk << " raw=" << o.rawShare;
  // Size and nanosecond modification time stand in for each input, so rebuilding the writer or
  // touching the seed changes the line and forces a remake. One input that cannot be stat'ed makes
  // the whole line empty, which the caller reports as not found.
  for (const std::string& path : inputs) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    line << " " << path << ":" << st.st_size << ":" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  }
  return line.str();
}

constexpr const char* kMadeFile = "made.txt";
constexpr const char* kPstFile = "archive.pst";

// made.txt: "from LINE", "seed DIGEST", the counts, then "manifest NAME" in order.
std::string Describe(const std::string& from, const std::string& seedDigest, const GenResult& r) {
  std::ostringstream out;
  out << "from " << from << "\nseed " << seedDigest << "\nmessages " << r.messages << "\nexact " << r.exactDuplicates
      << "\nnear " << r.nearDuplicates << "\nattachments " << r.attachments << "\nattachmentBytes "
      << r.attachmentBytes << "\nraw " << r.rawMessages << "\nassociated " << r.associated << "\nmanifestBytes "
      << r.manifestBytes << "\n";
  // Only file names are stored; OpenSharedArchive joins them to the folder it is given.
  for (const std::string& m : r.manifests) out << "manifest " << fs::path(m).filename().string() << "\n";
  return out.str();
}

// A missing file yields an empty line, which never equals "from ...", so an archive without
// made.txt is always remade.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Only regular files lose their write bits; directories keep theirs, so a later remove_all can
// still delete their entries.
void MakeReadOnly(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
}

}  // namespace

// The pairs share a seed and message count and differ only in chunk, so the same messages are
// written in one run and in several.
const std::vector<SharedArchive>& SharedArchiveList() {
  static const std::vector<SharedArchive> list = {
      // Past 10,000 messages, so that one writer run also commits part-way
      // and goes on; and the same messages in runs of 2,000.
      {"writer", "writer-10500-one", Options(20261214, 10500, 0.25, 3000, 14, 0)},
      {"writer", "writer-10500-chunks", Options(20261214, 10500, 0.25, 3000, 14, 2000)},
      // One folder taking many small chunks.
      {"writer", "folder-1300-one", Options(99, 1300, 0.1, 500, 1, 0)},
      {"writer", "folder-1300-chunks", Options(99, 1300, 0.1, 500, 1, 170)},
      // More messages than one engine chunk (2,000), in one writer run.
      {"engine", "source-2300", Options(11, 2300, 0.2, 1500, 8, 0)},
  };
  return list;
}

// 64-bit FNV-1a: each byte is XORed into the hash, which is then multiplied by the FNV prime,
// starting from the offset basis. The loop condition still takes the last short read, when read()
// fails but gcount() is above zero; the next pass reads nothing and ends it.
std::string FileDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  uint64_t h = 14695981039346656037ULL;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h = (h ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
    }
  }
  // 16 hex digits plus the terminating NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string MakeSharedArchive(const SharedArchive& archive, const std::string& dir, const std::string& writer,
                              const std::string& seedPst, const std::string& maker) {
  const fs::path folder = fs::path(dir) / archive.name;
  const std::string from = MadeFrom(archive.options, {writer, seedPst, maker});
  if (from.empty()) return "cannot find " + writer + ", " + seedPst + " or " + maker;
  // Same options and same input files: the existing archive is kept.
  if (FirstLine((folder / kMadeFile).string()) == "from " + from) return {};
  try {
    std::error_code ec;
    // The error_code overload keeps a missing folder from throwing on the first build.
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const GenResult made = GenerateArchive(archive.options, folder.string());
    // Taken before the build, so a test can compare it with the seed afterwards and see that the
    // writer did not change its seed.
    const std::string seedDigest = FileDigest(seedPst);
    const std::string error = BuildWithWriter(writer, seedPst, made.manifests, (folder / kPstFile).string());
    if (!error.empty()) return archive.name + std::string(": ") + error;
    // Written last, so that an archive cut short is made again.
    std::ofstream((folder / kMadeFile).string()) << Describe(from, seedDigest, made);
    // Runs after made.txt is written, so made.txt is left read-only too.
    MakeReadOnly(folder);
  } catch (const std::exception& e) {
    return archive.name + std::string(": ") + e.what();
  }
  return {};
}

SharedArchiveFiles OpenSharedArchive(const std::string& dir, const std::string& name) {
  SharedArchiveFiles files;
  files.folder = (fs::path(dir) / name).string();
  files.pst = (fs::path(files.folder) / kPstFile).string();
  std::ifstream in(fs::path(files.folder) / kMadeFile);
  if (!in || !fs::exists(files.pst)) {
    throw std::runtime_error("the shared archive " + name + " was not made in " + dir +
                             " (run the shared_archives test first)");
  }
  GenResult& r = files.result;
  // Read one key at a time. The "from" line holds spaces, so its rest is skipped with getline, and
  // a numeric key that is not known has its value read and dropped.
  for (std::string key; in >> key;) {
    if (key == "from") {
      std::string rest;
      std::getline(in, rest);
    } else if (key == "seed") {
      in >> files.seedDigest;
    } else if (key == "manifest") {
      std::string m;
      in >> m;
      // Manifests keep the order made.txt lists them in, which is the order they were passed to
      // the writer.
      r.manifests.push_back((fs::path(files.folder) / m).string());
    } else {
      uint64_t value = 0;
      in >> value;
      if (key == "messages") r.messages = value;
      if (key == "exact") r.exactDuplicates = value;
      if (key == "near") r.nearDuplicates = value;
      if (key == "attachments") r.attachments = value;
      if (key == "attachmentBytes") r.attachmentBytes = value;
      if (key == "raw") r.rawMessages = value;
      if (key == "associated") r.associated = value;
      if (key == "manifestBytes") r.manifestBytes = value;
    }
  }
  return files;
}

}  // namespace pstformat::gen
