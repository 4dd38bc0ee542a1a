#include "tools/pst_writer/writer_main.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "tools/pst_writer/ltp/property.h"
#include "tools/pst_writer/manifest/manifest.h"
#include "tools/pst_writer/messaging/manifest_message.h"
#include "tools/pst_writer/messaging/store.h"
#include "tools/pst_writer/ndb/errors.h"

namespace pstw {

namespace {

constexpr const char* kUsage =
    "usage: pst_writer --manifest MANIFEST --seed SEED --out OUTPUT\n"
    "       pst_writer --create-seed OUTPUT\n";

// A long manifest is written as a series of commits to the output, each
// reopened as the seed of the next, so that what the store keeps in memory
// (new nodes and blocks, the contents rows being added) is bounded by this
// many messages, not by the manifest.
constexpr size_t kMessagesPerCommit = 10000;

// The store being written, committed and reopened every kMessagesPerCommit
// messages. Folder and message node ids stay valid across commits.
class Session {
 public:
  explicit Session(std::string path) : path_(std::move(path)) { Reopen(); }
  Store& store() { return *store_; }
  // Counts a message; commits and reopens when the batch is full. Throws kIo.
  void Added() {
    if (++sinceCommit_ < kMessagesPerCommit) return;
    store_->Commit(false);
    store_.reset();
    // What the batch freed goes back to the system, so that the next batch
    // starts where the first did instead of on a fragmented heap.
    ::malloc_trim(0);
    Reopen();
  }
  void Finish() { store_->Commit(); }

 private:
  void Reopen() {
    store_ = std::make_unique<Store>();
    store_->Open(path_);
    sinceCommit_ = 0;
  }
  std::string path_;
  std::unique_ptr<Store> store_;
  size_t sinceCommit_ = 0;
};

struct Counts {
  size_t created = 0;
  size_t matched = 0;
  size_t messages = 0;
};

// Adds a folder's messages in manifest order, then matches the k-th manifest
// folder named N under it to the k-th existing child named N, creating what
// is missing, and goes on depth-first: the order of one run over all
// messages, whatever chunks they come in.
void ApplyFolders(Session& session, Manifest& manifest, Nid parent, const ManifestFolder& wanted, Counts& counts) {
  for (size_t i = 0; i < wanted.messages.size(); ++i) {
    session.store().AddMessage(parent, BuildMessageModel(manifest.ReadMessage(wanted, i)));
    manifest.ReleaseBefore(wanted.messages[i]);
    ++counts.messages;
    session.Added();
  }
  // Node ids stay valid across commits; the store object does not, so it is
  // asked for again after each step that may commit.
  std::map<std::u16string, std::vector<Nid>> existing;
  for (Nid child : session.store().Children(parent)) existing[session.store().FolderName(child)].push_back(child);
  std::map<std::u16string, size_t> taken;
  for (const auto& f : wanted.folders) {
    size_t k = taken[f.name]++;
    auto it = existing.find(f.name);
    Nid nid;
    if (it != existing.end() && k < it->second.size()) {
      nid = it->second[k];
      ++counts.matched;
    } else {
      nid = session.store().CreateFolder(parent, f.name);
      ++counts.created;
    }
    ApplyFolders(session, manifest, nid, f, counts);
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The output is built under a temporary name beside it and given its real
// name only once complete, so that no reader, and no caller after a crash or
// a kill, ever sees a half-written O.
std::string TempNameFor(const std::string& out) { return out + ".tmp-" + std::to_string(::getpid()); }

// Renames the finished file to `out`, refusing to replace an existing file.
// Throws kIo.
void Publish(const std::string& tmp, const std::string& out) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, out.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EINVAL || errno == ENOSYS) {  // a file system without the flag
    if (!Exists(out) && ::rename(tmp.c_str(), out.c_str()) == 0) return;
  }
  ThrowIo("cannot rename '" + tmp + "' to '" + out + "': " + std::strerror(errno));
}

int Report(const PstError& e, const std::string& seed, std::ostream& err) {
  switch (e.kind()) {
    case ErrorKind::kIo:
      err << "IOException: " << e.what() << "\n";
      return kExitIo;
    case ErrorKind::kBadInput:
      err << "pst_writer: " << e.what() << "\n";
      return kExitBadInput;
    case ErrorKind::kBadSeed:
      err << "pst_writer: seed '" << seed << "' is not a PST this program can use: " << e.what() << "\n";
      return kExitBadSeed;
    case ErrorKind::kInternal:
      break;
  }
  err << "pst_writer: internal error: " << e.what() << "\n";
  return kExitInternal;
}

int CreateSeed(const std::string& out, std::ostream& os, std::ostream& err) {
  if (Exists(out)) {
    err << "pst_writer: output '" << out << "' already exists\n";
    return kExitBadInput;
  }
  const std::string tmp = TempNameFor(out);
  try {
    Store::CreateEmpty(tmp);
    Publish(tmp, out);
  } catch (const PstError& e) {
    ::unlink(tmp.c_str());
    return Report(e, "", err);
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    err << "pst_writer: internal error: " << e.what() << "\n";
    return kExitInternal;
  }
  os << "pst_writer: wrote empty store " << out << "\n";
  return kExitOk;
}

int WriteFromManifest(const std::string& manifestPath, const std::string& seed, const std::string& out,
                      std::ostream& os, std::ostream& err) {
  if (Exists(out)) {
    err << "pst_writer: output '" << out << "' already exists\n";
    return kExitBadInput;
  }
  if (SameFile(seed, out) || seed == out) {
    err << "pst_writer: the output must be a different file from the seed\n";
    return kExitBadInput;
  }
  Manifest manifest;
  try {
    manifest = LoadManifest(manifestPath);
    for (const auto& w : manifest.warnings) err << "pst_writer: warning: " << w << "\n";
    if (manifest.warningCount > manifest.warnings.size()) {
      err << "pst_writer: warning: " << manifest.warningCount - manifest.warnings.size() << " more repairs\n";
    }
    // Refuse a damaged or foreign seed before anything is written.
    NdbReader check;
    check.Open(seed, false, false, false);
    if (!check.faults().empty()) ThrowBadSeed("the seed is damaged: " + check.faults().front());
    if (check.header().clientMagic != kClientMagicPst) ThrowBadSeed("the file is an offline store (OST), not a PST");
  } catch (const PstError& e) {
    return Report(e, seed, err);
  } catch (const std::exception& e) {
    err << "pst_writer: internal error: " << e.what() << "\n";
    return kExitInternal;
  }
  const std::string tmp = TempNameFor(out);
  try {
    CopyFile(seed, tmp);
    Counts counts;
    {
      Session session(tmp);
      ApplyFolders(session, manifest, session.store().MailRoot(), manifest.root, counts);
      session.Finish();
    }
    Publish(tmp, out);
    os << "pst_writer: wrote " << out << ": " << counts.created << " folders created, " << counts.matched
       << " matched, " << counts.messages << " messages\n";
    return kExitOk;
  } catch (const PstError& e) {
    ::unlink(tmp.c_str());
    return Report(e, seed, err);
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    err << "pst_writer: internal error: " << e.what() << "\n";
    return kExitInternal;
  }
}

}  // namespace

int RunWriterProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && args[0] == "--create-seed" && !args[1].empty()) return CreateSeed(args[1], out, err);
  if (args.size() == 6 && args[0] == "--manifest" && args[2] == "--seed" && args[4] == "--out" && !args[1].empty() &&
      !args[3].empty() && !args[5].empty()) {
    return WriteFromManifest(args[1], args[3], args[5], out, err);
  }
  err << kUsage;
  return kExitBadInput;
}

}  // namespace pstw
