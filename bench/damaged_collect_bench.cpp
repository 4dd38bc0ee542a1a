// Collection of a large generated archive (100,000 messages by default,
// BENCH_MESSAGES for another count) against copies of it with one message
// damaged in the trailer of its data block, two ways:
// - its signature changed: one wrong field, the CRC proving the data, so
//   our reader reads the message itself, past the damage;
// - its signature and its block id changed: nothing proves the block the
//   one named, so our reader hands the message to Debian's libpff (which
//   reads it) and the run pays for libpff's open of the file.
// Runs alternate, BENCH_RUNS each (3 by default); prints every time, the
// medians and their ratios to the whole archive's, and fails when a damaged
// archive yields fewer messages than the whole one (the damaged message
// must still be read).
//
// Then the same mix of BENCH_MANY_MESSAGES messages (2,000 by default)
// against a copy with every message's own data block damaged in its
// signature and block id: each message goes to libpff alone, the first few
// from extracts of their nodes (their trials in one process), the rest from
// libpff's open of the whole file; the ratio of the medians, whose goal is
// a few times.
//
// Then the same mix of BENCH_ANSI_MESSAGES messages (300 by default) copied
// to the ANSI layout, intact against the copy with 512 bytes of every
// contents table's data block zeroed (no folder lists its messages), and
// against that copy with every message's block trailer spoiled as well
// (each message to libpff): the medians and their ratios to the intact
// one's.
//
// Then a large archive, BENCH_SCATTERED_MESSAGES messages (20,000 by
// default), against copies with 20 and with 200 messages spread over it
// damaged the same way: libpff's open of the whole file serves them past the
// first few extracts, and must cost no read of every message (which on a
// large archive runs past the trial's bound, and loses them). The ratios of
// the medians; fails when a copy yields fewer messages than the whole one.
// BENCH_SCATTERED_ONLY=1 runs this case alone.
//
// The archive is the whole-run mix of engine_run_bench, kept in
// <build>/bench-data under the same name, so either bench makes it once.
//
// BENCH_COLLECT=FILE[:FILE...] instead times BENCH_RUNS collections of each
// archive named (real ones, whose collection is short: 20 runs tell a
// change of a few percent) and prints every median, nothing else; one
// that does not collect is named and passed over. Each run opens the
// archive afresh (the runs above after the first read it as a duplicate
// run's writes do: open, every message's type known).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archive/message_collection.h"
#include "archive/walk/shared_source.h"
#include "bench/generated_archive.h"
#include "platform/text.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/testing/ansi_copy.h"
#include "pstformat/testing/block_trailer.h"
#include "pstformat/testing/contents_tables.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The message to damage: one in the middle of the file's node order whose
// data block is its own, with that block and the file's format.
struct Target {
  pstformat::Format format;
  pstformat::BbtEntry block;
  uint32_t nid = 0;
};

// Finds the target in `pst`. Empty, or why there is none.
std::string FindTarget(const fs::path& pst, Target& target) {
  pstformat::NdbReader ndb;
  const pstformat::Status open = ndb.Open(pst.string());
  if (!open) return open.text();
  std::vector<pstformat::NbtEntry> messages;
  ndb.ForEachNode([&](const pstformat::NbtEntry& e) {
    if (pstformat::NidType(e.nid) == pstformat::kNidTypeNormalMessage && e.data != 0 && !(e.data & pstformat::kBidInternal)) {
      messages.push_back(e);
    }
  });
  if (messages.empty()) return "the archive has no message with a block of its own";
  const pstformat::NbtEntry& chosen = messages[messages.size() / 2];
  const std::optional<pstformat::BbtEntry> found = ndb.FindBlock(chosen.data);
  if (!found) return "the chosen message's block is not in the block B-tree";
  target = {ndb.format(), *found, chosen.nid};
  return "";
}

// Seconds a collection of `pst` took, and how many messages it gave. A
// failure ends the bench, unless `failed` is given: it is set then.
double TimeCollect(const fs::path& pst, size_t& collected, bool* failed = nullptr) {
  tovrin::CollectedMessages messages;
  const auto start = Clock::now();
  if (!tovrin::CollectPstMessages(platform::Utf8ToWide(pst.string()).c_str(), &messages)) {
    std::fprintf(stderr, "collecting %s failed: %s\n", pst.c_str(), tovrin::GetLastEngineError());
    if (failed == nullptr) std::exit(1);
    *failed = true;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  collected = messages.size();
  return seconds;
}

// One form of the ANSI archive, and its collections.
struct AnsiKind {
  const char* name;
  fs::path path;
  std::vector<double> times{};
  size_t count = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A large archive against copies with a few messages spread over it
// damaged (signature and block id). 0, or 1 when a copy gave fewer messages.
int Scattered(const fs::path& data, const fs::path& work, int runs) {
  const char* countText = std::getenv("BENCH_SCATTERED_MESSAGES");
  const size_t count = countText != nullptr ? std::strtoul(countText, nullptr, 10) : 20000;
  fs::path archive;
  if (const std::string error = bench::EnsureWholeRunArchive(data, count, archive); !error.empty()) {
    std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
    return 1;
  }
  struct Copy {
    size_t damaged;
    fs::path path{};
    std::vector<double> times{};
    size_t count = 0;
  };
  Copy copies[] = {{20}, {200}};
  for (Copy& copy : copies) {
    copy.path = work / ("scattered_" + std::to_string(copy.damaged) + ".pst");
    fs::copy_file(archive, copy.path, fs::copy_options::overwrite_existing);
    if (pstformat::testing::SpoilMessageTrailers(copy.path.string(), copy.damaged) != copy.damaged) {
      std::fprintf(stderr, "damaging %zu messages failed\n", copy.damaged);
      fs::remove_all(work);
      return 1;
    }
  }
  std::printf("collect, %zu messages, a few of them damaged (signature and block id: libpff each), %d runs each\n",
              count, runs);
  std::printf("| run | whole archive | %zu damaged | %zu damaged |\n|---|---|---|---|\n", copies[0].damaged,
              copies[1].damaged);
  std::vector<double> whole;
  size_t wholeCount = 0;
  for (int r = 0; r < runs; ++r) {
    whole.push_back(TimeCollect(archive, wholeCount));
    for (Copy& copy : copies) copy.times.push_back(TimeCollect(copy.path, copy.count));
    std::printf("| %d | %.2f s | %.2f s | %.2f s |\n", r + 1, whole.back(), copies[0].times.back(),
                copies[1].times.back());
    std::fflush(stdout);
  }
  std::printf("| median | %.2f s | %.2f s | %.2f s |\n", Median(whole), Median(copies[0].times),
              Median(copies[1].times));
  std::printf("messages collected: %zu whole, %zu and %zu damaged\n", wholeCount, copies[0].count, copies[1].count);
  int failed = 0;
  for (const Copy& copy : copies) {
    std::printf("%zu damaged / whole: %.2f (goal: a few times at most)\n", copy.damaged,
                Median(copy.times) / Median(whole));
    if (copy.count < wholeCount) {
      std::fprintf(stderr, "the archive with %zu messages damaged gave %zu messages fewer\n", copy.damaged,
                   wholeCount - copy.count);
      failed = 1;
    }
  }
  fs::remove_all(work);
  return failed;
}

}  // namespace

// BENCH_COLLECT: the median collection time of each archive in `files`.
int TimeGivenArchives(const std::string& files, int runs) {
  std::printf("| archive | messages | median of %d runs | fastest |\n|---|---|---|---|\n", runs);
  size_t from = 0;
  while (from <= files.size()) {
    const size_t to = std::min(files.find(':', from), files.size());
    const fs::path pst = files.substr(from, to - from);
    from = to + 1;
    if (pst.empty()) continue;
    std::vector<double> times;
    size_t collected = 0;
    bool failed = false;
    for (int r = 0; r < runs && !failed; ++r) {
      times.push_back(TimeCollect(pst, collected, &failed));
      // A collection leaves its source open for the run's writes, with every
      // message's type known: each run here opens and types afresh.
      (void)tovrin::TakeSharedSource(platform::Utf8ToWide(pst.string()));
    }
    if (failed) continue;
    std::printf("| %s | %zu | %.4f s | %.4f s |\n", pst.filename().c_str(), collected, Median(times),
                *std::min_element(times.begin(), times.end()));
    std::fflush(stdout);
  }
  return 0;
}

int main() {
  const char* countText = std::getenv("BENCH_MESSAGES");
  const size_t count = countText != nullptr ? std::strtoul(countText, nullptr, 10) : 100000;
  const char* runsText = std::getenv("BENCH_RUNS");
  const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 3;
  if (const char* given = std::getenv("BENCH_COLLECT"); given != nullptr && *given != '\0') {
    return TimeGivenArchives(given, runs);
  }
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  fs::path archive;
  const fs::path work = data / ("damaged_collect_work_" + std::to_string(count));
  fs::create_directories(data);
  fs::remove_all(work);
  fs::create_directories(work);
  setenv("TMPDIR", work.c_str(), 1);

  const char* onlyText = std::getenv("BENCH_SCATTERED_ONLY");
  if (onlyText != nullptr && std::string(onlyText) == "1") return Scattered(data, work, runs);

  if (const std::string error = bench::EnsureWholeRunArchive(data, count, archive); !error.empty()) {
    std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
    return 1;
  }
  struct Kind {
    const char* name;
    std::vector<uint64_t> offsets;  // in the Unicode block trailer
    fs::path copy{};
    std::vector<double> times{};
    size_t count = 0;
  };
  Kind kinds[] = {{"signature (our reader)", {2}}, {"signature and block id (libpff)", {2, 9}}};
  // Every copy damages the same message: the archive is walked once for it.
  Target target;
  if (const std::string error = FindTarget(archive, target); !error.empty()) {
    std::fprintf(stderr, "damaging a message failed: %s\n", error.c_str());
    return 1;
  }
  for (size_t k = 0; k < std::size(kinds); ++k) {
    kinds[k].copy = work / ("one_damaged_" + std::to_string(k) + ".pst");
    fs::copy_file(archive, kinds[k].copy, fs::copy_options::overwrite_existing);
    if (!pstformat::testing::FlipTrailerBytes(kinds[k].copy.string(), target.format, target.block, kinds[k].offsets)) {
      std::fprintf(stderr, "damaging a message failed: the archive could not be changed\n");
      return 1;
    }
  }

  std::printf("collect, %zu messages, message node 0x%x damaged, %d runs each (alternating)\n", count, target.nid,
              runs);
  std::printf("| run | whole archive | %s | %s |\n|---|---|---|---|\n", kinds[0].name, kinds[1].name);
  std::vector<double> whole;
  size_t wholeCount = 0;
  for (int r = 0; r < runs; ++r) {
    whole.push_back(TimeCollect(archive, wholeCount));
    for (Kind& kind : kinds) kind.times.push_back(TimeCollect(kind.copy, kind.count));
    std::printf("| %d | %.2f s | %.2f s | %.2f s |\n", r + 1, whole.back(), kinds[0].times.back(),
                kinds[1].times.back());
    std::fflush(stdout);
  }
  std::printf("| median | %.2f s | %.2f s | %.2f s |\n", Median(whole), Median(kinds[0].times),
              Median(kinds[1].times));
  std::printf("messages collected: %zu whole, %zu and %zu damaged\n", wholeCount, kinds[0].count, kinds[1].count);
  for (const Kind& kind : kinds) {
    std::printf("%s / whole: %.2f (goal: at most 1.5)\n", kind.name, Median(kind.times) / Median(whole));
  }
  const size_t brokenCount = std::min(kinds[0].count, kinds[1].count);
  if (brokenCount < wholeCount) {
    std::fprintf(stderr, "a damaged archive gave %zu messages fewer\n", wholeCount - brokenCount);
    fs::remove_all(work);
    return 1;
  }

  // Every message handed to libpff alone.
  const char* manyText = std::getenv("BENCH_MANY_MESSAGES");
  const size_t many = manyText != nullptr ? std::strtoul(manyText, nullptr, 10) : 2000;
  fs::path small;
  if (const std::string error = bench::EnsureWholeRunArchive(data, many, small); !error.empty()) {
    std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
    return 1;
  }
  const fs::path everyDamaged = work / "every_damaged.pst";
  fs::copy_file(small, everyDamaged, fs::copy_options::overwrite_existing);
  const size_t damaged = pstformat::testing::SpoilEveryMessageTrailer(everyDamaged.string());
  if (damaged == 0) {
    std::fprintf(stderr, "damaging every message failed\n");
    return 1;
  }
  std::printf("\ncollect, %zu messages, %zu of them damaged (signature and block id: libpff each), %d runs each\n",
              many, damaged, runs);
  std::printf("| run | whole archive | every message damaged |\n|---|---|---|\n");
  std::vector<double> smallWhole, smallDamaged;
  size_t smallCount = 0, damagedCount = 0;
  for (int r = 0; r < runs; ++r) {
    smallWhole.push_back(TimeCollect(small, smallCount));
    smallDamaged.push_back(TimeCollect(everyDamaged, damagedCount));
    std::printf("| %d | %.2f s | %.2f s |\n", r + 1, smallWhole.back(), smallDamaged.back());
    std::fflush(stdout);
  }
  std::printf("| median | %.2f s | %.2f s |\n", Median(smallWhole), Median(smallDamaged));
  std::printf("messages collected: %zu whole, %zu damaged\n", smallCount, damagedCount);
  std::printf("every message damaged / whole: %.2f (goal: a few times)\n", Median(smallDamaged) / Median(smallWhole));
  if (damagedCount < smallCount) {
    std::fprintf(stderr, "the archive with every message damaged gave %zu messages fewer\n", smallCount - damagedCount);
    fs::remove_all(work);
    return 1;
  }

  // An ANSI archive: the mix of BENCH_ANSI_MESSAGES messages in the ANSI
  // layout, intact, with its contents tables zeroed, and with those zeroed
  // and every message's block trailer spoiled as well.
  const char* ansiText = std::getenv("BENCH_ANSI_MESSAGES");
  const size_t ansiCount = ansiText != nullptr ? std::strtoul(ansiText, nullptr, 10) : 300;
  fs::path ansiSource;
  if (const std::string error = bench::EnsureWholeRunArchive(data, ansiCount, ansiSource); !error.empty()) {
    std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
    return 1;
  }
  const fs::path ansi = work / "ansi.pst";
  if (const pstformat::Status copied = pstformat::testing::WriteAnsiCopy(ansiSource.string(), ansi.string()); !copied) {
    std::fprintf(stderr, "the ANSI copy failed: %s\n", copied.text().c_str());
    return 1;
  }
  AnsiKind ansiKinds[] = {{"intact", ansi}, {"contents tables zeroed", work / "ansi_zeroed.pst"},
                          {"zeroed, every trailer spoiled", work / "ansi_zeroed_spoiled.pst"}};
  fs::copy_file(ansi, ansiKinds[1].path, fs::copy_options::overwrite_existing);
  const size_t tables = pstformat::testing::ZeroContentsTables(ansiKinds[1].path.string());
  fs::copy_file(ansiKinds[1].path, ansiKinds[2].path, fs::copy_options::overwrite_existing);
  if (tables == 0 || pstformat::testing::SpoilEveryMessageTrailer(ansiKinds[2].path.string()) == 0) {
    std::fprintf(stderr, "damaging the ANSI archive failed\n");
    return 1;
  }
  std::printf("\ncollect, ANSI, %zu messages, 512 bytes of %zu contents tables zeroed, %d runs each\n", ansiCount,
              tables, runs);
  std::printf("| run | %s | %s | %s |\n|---|---|---|---|\n", ansiKinds[0].name, ansiKinds[1].name, ansiKinds[2].name);
  for (int r = 0; r < runs; ++r) {
    for (AnsiKind& kind : ansiKinds) kind.times.push_back(TimeCollect(kind.path, kind.count));
    std::printf("| %d | %.3f s | %.3f s | %.3f s |\n", r + 1, ansiKinds[0].times.back(), ansiKinds[1].times.back(),
                ansiKinds[2].times.back());
    std::fflush(stdout);
  }
  std::printf("| median | %.3f s | %.3f s | %.3f s |\n", Median(ansiKinds[0].times), Median(ansiKinds[1].times),
              Median(ansiKinds[2].times));
  std::printf("messages collected: %zu intact, %zu and %zu damaged\n", ansiKinds[0].count, ansiKinds[1].count,
              ansiKinds[2].count);
  std::printf("%s / intact: %.2f (goal: at most 1.5)\n", ansiKinds[1].name,
              Median(ansiKinds[1].times) / Median(ansiKinds[0].times));
  std::printf("%s / intact: %.2f (goal: a few times)\n", ansiKinds[2].name,
              Median(ansiKinds[2].times) / Median(ansiKinds[0].times));
  for (const AnsiKind& kind : ansiKinds) {
    if (kind.count < ansiKinds[0].count) {
      std::fprintf(stderr, "the ANSI archive, %s, gave %zu messages fewer\n", kind.name,
                   ansiKinds[0].count - kind.count);
      fs::remove_all(work);
      return 1;
    }
  }
  std::printf("\n");
  return Scattered(data, work, runs);
}
