// gen_test_archive: writes a test archive's manifests and attachment files,
// and builds the PST from them with pst_writer, chunk after chunk as the
// archive engine does. Deterministic from --seed.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/pst_writer/gen/archive_gen.h"

namespace {

// Printed on any malformed command line, and the program then exits with status 2; status 1 is
// kept for a failed generation or writer run.
constexpr const char* kUsage =
    "usage: gen_test_archive --dir DIR [--out OUT.pst] [--messages N] [--seed S]\n"
    "         [--duplicates SHARE] [--near-duplicates SHARE] [--attachments SHARE]\n"
    "         [--attachment-size BYTES] [--folders N] [--chunk N] [--raw-props SHARE]\n"
    "         [--writer PST_WRITER] [--seed-pst EMPTY.pst]\n"
    "Writes DIR/manifest_NNN.json and DIR/att/, then OUT.pst with the writer\n"
    "(no PST without --out). Shares are fractions from 0 to 1; --chunk 0 puts\n"
    "every message into one manifest. --raw-props describes that share of the\n"
    "messages with raw and named properties, many as contacts, appointments\n"
    "and other items, and gives folders and the store raw properties too.\n";

// Accepts only a whole string that strtod reads as a number of 0 or more: "0.25" gives true and
// 0.25, "12x" fails because end stops at 'x', "-1" fails the sign test, and "" fails at once.
bool ParseNumber(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  pstformat::gen::GenOptions o;
  std::string dir, out, writer = DEFAULT_PST_WRITER, seedPst = DEFAULT_SEED_PST;
  // Every option takes a value, so the loop steps two arguments at a time, and a flag left without
  // one ends in the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    double n = 0;
    // The value is parsed before the flag is matched, so a numeric flag with a bad value matches
    // no branch: "--duplicates 1.5" passes ParseNumber but fails n <= 1 and is reported as a bad
    // option.
    const bool number = ParseNumber(value, n);
    if (arg == "--dir") {
      dir = value;
    } else if (arg == "--out") {
      out = value;
    } else if (arg == "--writer") {
      writer = value;
    } else if (arg == "--seed-pst") {
      seedPst = value;
    } else if (number && arg == "--messages") {
      // The cast drops any fraction: "--messages 2.9" gives 2.
      o.messages = static_cast<size_t>(n);
    } else if (number && arg == "--seed") {
      o.seed = static_cast<uint64_t>(n);
    } else if (number && n <= 1 && arg == "--duplicates") {
      o.exactDuplicates = n;
    } else if (number && n <= 1 && arg == "--near-duplicates") {
      o.nearDuplicates = n;
    } else if (number && n <= 1 && arg == "--attachments") {
      o.attachmentShare = n;
    } else if (number && arg == "--attachment-size") {
      o.attachmentSize = static_cast<size_t>(n);
    } else if (number && arg == "--folders") {
      o.folders = static_cast<size_t>(n);
    } else if (number && arg == "--chunk") {
      o.chunk = static_cast<size_t>(n);
    } else if (number && n <= 1 && arg == "--raw-props") {
      o.rawShare = n;
    } else {
      std::cerr << "gen_test_archive: bad option " << arg << " " << value << "\n" << kUsage;
      return 2;
    }
  }
  if (dir.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    std::filesystem::create_directories(dir);
    // Two clocks are kept: t0 to t1 times generation alone, and t1 to the end times the writer's
    // build.
    const auto t0 = std::chrono::steady_clock::now();
    const pstformat::gen::GenResult r = pstformat::gen::GenerateArchive(o, dir);
    const auto t1 = std::chrono::steady_clock::now();
    std::cout << "manifests: " << r.manifests.size() << ", messages: " << r.messages
              << ", exact duplicates: " << r.exactDuplicates << ", near duplicates: " << r.nearDuplicates
              << ", with raw properties: " << r.rawMessages << ", associated: " << r.associated
              << ", attachments: " << r.attachments << " (" << r.attachmentBytes << " bytes), manifest bytes: "
              << r.manifestBytes << ", "
              << std::chrono::duration<double>(t1 - t0).count() << " s\n";
    // Without --out only the manifests and attachment files are written, and the run counts as a
    // success.
    if (out.empty()) return 0;
    // An empty string from BuildWithWriter means the PST was written; any other text is the
    // failure, reported with status 1.
    const std::string error = pstformat::gen::BuildWithWriter(writer, seedPst, r.manifests, out);
    if (!error.empty()) {
      std::cerr << "gen_test_archive: " << error << "\n";
      return 1;
    }
    std::cout << "wrote " << out << " in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count()
              << " s\n";
  } catch (const std::exception& e) {
    std::cerr << "gen_test_archive: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
