#include "archive/source/engine_source.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "archive/source/fallback_source.h"

namespace tovrin {
namespace {

struct Opener {
  std::mutex lock;
  EngineSourceOpener opener;
};

// "!BDN", the first bytes of every PST and OST. A file that cannot be read
// is left to the readers, whose error says why.
bool HasArchiveSignature(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  char magic[4] = {};
  in.read(magic, sizeof magic);
  return in.gcount() == sizeof magic && std::memcmp(magic, "!BDN", sizeof magic) == 0;
}

Opener& TheOpener() {
  static Opener opener;
  return opener;
}

}  // namespace

OpenedSource OpenEngineSource(const std::string& path) {
  EngineSourceOpener opener;
  {
    Opener& o = TheOpener();
    const std::lock_guard<std::mutex> hold(o.lock);
    opener = o.opener;
  }
  if (opener) return opener(path);
  return OpenProgramSource(path);
}

OpenedSource OpenProgramSource(const std::string& path) {
  if (!HasArchiveSignature(path)) return platform::Fail(kNoArchiveSignature);
  std::string error;
  ArchiveSourcePtr source = OpenArchiveSource(path, error);
  if (!source) return platform::Fail(std::move(error));
  return source;
}

void SetEngineSourceOpener(EngineSourceOpener opener) {
  Opener& o = TheOpener();
  const std::lock_guard<std::mutex> hold(o.lock);
  o.opener = std::move(opener);
}

}  // namespace tovrin
