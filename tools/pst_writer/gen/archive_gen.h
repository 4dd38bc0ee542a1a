// Test archives on demand: manifests of N messages, the way the archive
// engine writes them (chunks that each repeat the folder tree), with a chosen
// share of exact and near duplicates, attachments and text in many scripts.
// Everything follows from one seed number, so a test or a benchmark can make
// the same archive again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pstformat::gen {

struct GenOptions {
  uint64_t seed = 1;
  size_t messages = 1000;
  double exactDuplicates = 0.1;  // share of messages that repeat an earlier one exactly
  double nearDuplicates = 0.1;   // share that repeat an earlier one with small changes
  double attachmentShare = 0.3;  // share of messages with attachments (1 to 3)
  size_t attachmentSize = 20000;  // mean bytes of an attachment
  size_t folders = 8;             // folders below the mail root, nested up to 4 deep
  size_t chunk = 2000;            // messages per manifest; 0: all in one
  // Share of messages described with raw properties as well, named ones
  // among them, many of them items of other classes (contacts,
  // appointments, distribution lists, tasks, notes, journal entries,
  // reports). Above 0, folders get raw properties and an associated item
  // each, and the store raw properties of its own. 0 writes manifests as
  // the engine wrote them before it described items this way.
  double rawShare = 0;
};

struct GenResult {
  std::vector<std::string> manifests;  // in the order the writer must take them
  // The attachment files written for each manifest, by manifest (as
  // `manifests`); empty for a result read back from a made archive.
  std::vector<std::vector<std::string>> files;
  size_t messages = 0;
  size_t exactDuplicates = 0;
  size_t nearDuplicates = 0;
  size_t attachments = 0;
  uint64_t attachmentBytes = 0;
  size_t rawMessages = 0;  // messages with raw properties
  size_t associated = 0;
  uint64_t manifestBytes = 0;
};

// Writes the manifests (manifest_000.json, ...) and the attachment files
// (att/...) into the existing folder `dir`. Throws std::runtime_error when a
// file cannot be written.
GenResult GenerateArchive(const GenOptions& options, const std::string& dir);

// Runs `writer` over the manifests, one run per manifest: the first with
// `seedPst` as its seed, each later one with the output so far, which it
// extends in place, as the engine does, leaving the result at `out` (which must not exist). Returns
// an empty string on success, else what failed (with the writer's output).
// `afterRun`, when given, is called with each manifest once the writer has
// taken it (a large build frees what that manifest needed).
std::string BuildWithWriter(const std::string& writer, const std::string& seedPst,
                            const std::vector<std::string>& manifests, const std::string& out,
                            const std::function<void(const std::string&)>& afterRun = {});

}  // namespace pstformat::gen
