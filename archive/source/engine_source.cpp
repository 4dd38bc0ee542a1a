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

ArchiveSourcePtr OpenEngineSource(const std::string& path, std::string& error) {
  EngineSourceOpener opener;
  {
    Opener& o = TheOpener();
    const std::lock_guard<std::mutex> hold(o.lock);
    opener = o.opener;
  }
  if (opener) return opener(path, error);
  return OpenProgramSource(path, error);
}

ArchiveSourcePtr OpenProgramSource(const std::string& path, std::string& error) {
  if (!HasArchiveSignature(path)) {
    error = kNoArchiveSignature;
    return nullptr;
  }
  return OpenArchiveSource(path, error);
}

void SetEngineSourceOpener(EngineSourceOpener opener) {
  Opener& o = TheOpener();
  const std::lock_guard<std::mutex> hold(o.lock);
  o.opener = std::move(opener);
}

}  // namespace tovrin
