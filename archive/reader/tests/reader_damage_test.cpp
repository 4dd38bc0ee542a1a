// Our reader on damaged files, without the system's libpff behind it: every
// truncated or byte-flipped copy of the fixtures, and trees that name
// themselves, either read or fail with an error; none crashes, hangs or
// takes memory without bound. Each run happens in a child process with a
// time and address-space limit, so a fault shows as that child's failure and
// names the copy it was reading.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/reader/tests/pff_dump.h"
#include "tools/pst_writer/ndb/format.h"
#include "tools/pst_writer/ndb/ndb_writer.h"

namespace fs = std::filesystem;
using pfftest::Dumper;
using pfftest::PffApi;

namespace {

constexpr unsigned kSecondsPerRun = 120;
constexpr rlim_t kAddressSpace = 4ull << 30;  // the reader's share stays far below

// Runs `body` in a child limited in time and address space; the child's
// exit status, or a description of its end.
std::string RunLimited(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(kSecondsPerRun);
    rlimit limit{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// Our reader alone: files it does not read are refused, not handed over.
// A copy of its own, so that no other test's instance (with libpff behind
// it) is shared.
const PffApi& OursAlone() {
  static PffApi api = [] {
    const fs::path copy = fs::path(testing::TempDir()) / ("reader_alone_" + std::to_string(getpid())) / "libpff.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(PFF_READER_LIB, copy, fs::copy_options::overwrite_existing);
    PffApi a;
    a.Load(copy.string());
    if (a.tamberlyn_pff_set_fallback_library != nullptr) a.tamberlyn_pff_set_fallback_library("");
    return a;
  }();
  return api;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ReaderDamage, TruncatedAndByteFlippedFixturesNeverCrashHangOrGrow) {
  ASSERT_NE(OursAlone().module, nullptr);
  const fs::path dir = fs::path(testing::TempDir()) / ("reader_damage_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> fixtures;
  for (const auto& entry : fs::directory_iterator(PST_FIXTURES_DIR)) {
    if (entry.path().extension() != ".md") fixtures.push_back(entry.path().string());
  }
  std::sort(fixtures.begin(), fixtures.end());
  const std::string failure = RunLimited([&] {
    std::mt19937 random(20261214);
    const std::string copy = (dir / "copy.pst").string();
    for (const auto& fixture : fixtures) {
      const std::vector<uint8_t> original = ReadAll(fixture);
      if (original.size() < 1024) continue;
      std::vector<std::pair<std::string, std::vector<uint8_t>>> mutants;
      for (size_t cut : {size_t{600}, original.size() / 4, original.size() / 2, original.size() - 1}) {
        mutants.emplace_back("cut at " + std::to_string(cut),
                             std::vector<uint8_t>(original.begin(), original.begin() + static_cast<long>(cut)));
      }
      // Flips past the header (a damaged header is simply refused), where
      // the B-trees, heaps and tables lie.
      std::uniform_int_distribution<size_t> where(pstw::kHeaderSize, original.size() - 1);
      for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bytes = original;
        std::string name = "flipped at";
        for (int k = 0; k < 1 + i % 4; ++k) {
          const size_t at = where(random);
          bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (random() % 8)));
          name += " " + std::to_string(at);
        }
        mutants.emplace_back(name, std::move(bytes));
      }
      for (const auto& [name, bytes] : mutants) {
        std::printf("reading %s %s\n", fs::path(fixture).filename().c_str(), name.c_str());
        std::fflush(stdout);
        WriteAll(copy, bytes);
        std::vector<std::string> lines;
        Dumper(OursAlone(), false).DumpFile(copy, lines);
      }
    }
  });
  EXPECT_EQ(failure, "") << "the last copy named above broke the reader";
  fs::remove_all(dir);
}

// Trees whose blocks name themselves: a data tree's XXBLOCK as its own child
// and a sub-node SIBLOCK as its own child. Followed blindly, either recurses
// until the stack is gone.
TEST(ReaderDamage, TreesThatNameThemselvesAreRefused) {
  const fs::path dir = fs::path(testing::TempDir()) / ("reader_cycles_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "cycles.pst").string();
  {
    pstw::NdbWriter w;
    w.CreateNew(path, pstw::kCryptNone);
    // Block ids are handed out in order: the next internal block's id
    // follows the probe's.
    const uint8_t probe[8] = {pstw::kBtypeXBlock, 1, 0, 0, 0, 0, 0, 0};
    const pstw::Bid probeBid = w.WriteBlock(probe, sizeof probe, true);
    const pstw::Bid self = probeBid + pstw::kBidStep;
    pstw::Bytes xx = {pstw::kBtypeXBlock, 2, 1, 0, 0x10, 0, 0, 0};
    pstw::AppendBytes(xx, &self, 8);
    ASSERT_EQ(w.WriteBlock(xx.data(), xx.size(), true), self);
    const pstw::Bid selfSi = self + pstw::kBidStep;
    pstw::Bytes si = {pstw::kBtypeSLBlock, 1, 1, 0, 0, 0, 0, 0};
    pstw::Append64(si, 0x21);
    pstw::Append64(si, selfSi);
    ASSERT_EQ(w.WriteBlock(si.data(), si.size(), true), selfSi);
    const uint8_t small[4] = {1, 2, 3, 4};
    const pstw::Bid leaf = w.WriteBlock(small, sizeof small, false);
    w.SetNode(pstw::kNidMessageStore, self, selfSi, 0);
    w.SetNode(pstw::kNidRootFolder, leaf, 0, pstw::kNidRootFolder);
    w.SetNode(pstw::MakeNid(pstw::kNidTypeHierarchyTable, pstw::NidIndex(pstw::kNidRootFolder)), leaf, 0, 0);
    w.SetNode(pstw::MakeNid(pstw::kNidTypeContentsTable, pstw::NidIndex(pstw::kNidRootFolder)), leaf, 0, 0);
    w.Finish();
  }
  std::vector<std::string> lines;
  const std::string failure = RunLimited([&] {
    pfftest::H* file = nullptr;
    pfftest::H* error = nullptr;
    const PffApi& api = OursAlone();
    api.libpff_file_initialize(&file, &error);
    if (api.libpff_file_open(file, path.c_str(), 1, &error) != 1) _exit(3);
    pfftest::H* store = nullptr;
    if (api.libpff_file_get_message_store(file, &store, &error) != 1) _exit(4);
    int sets = 0;
    // Reading the store's values follows its data tree; its recipients its
    // sub-nodes. Both must fail, not recurse.
    if (api.libpff_item_get_number_of_record_sets(store, &sets, &error) != -1) _exit(5);
    if (pfftest::TakeError(api, error).find("level") == std::string::npos) _exit(6);
    pfftest::H* recipients = nullptr;
    if (api.libpff_message_get_recipients(store, &recipients, &error) != -1) _exit(7);
    pfftest::TakeError(api, error);
  });
  EXPECT_EQ(failure, "");
  fs::remove_all(dir);
}

// The message store's trees, as a test's archive gives them.
struct StoreTrees {
  pstw::Bid data = 0;
  pstw::Bid sub = 0;
};

// An archive our reader opens: a root folder with its tables and a message
// store, whose trees `build` writes (given a small block that any node may
// use as its data), along with any other node it wants.
void WriteArchive(const std::string& path, const std::function<StoreTrees(pstw::NdbWriter&, pstw::Bid)>& build) {
  pstw::NdbWriter w;
  w.CreateNew(path, pstw::kCryptNone);
  const uint8_t small[4] = {1, 2, 3, 4};
  const pstw::Bid leaf = w.WriteBlock(small, sizeof small, false);
  const StoreTrees store = build(w, leaf);
  w.SetNode(pstw::kNidMessageStore, store.data != 0 ? store.data : leaf, store.sub, 0);
  w.SetNode(pstw::kNidRootFolder, leaf, 0, pstw::kNidRootFolder);
  w.SetNode(pstw::MakeNid(pstw::kNidTypeHierarchyTable, pstw::NidIndex(pstw::kNidRootFolder)), leaf, 0, 0);
  w.SetNode(pstw::MakeNid(pstw::kNidTypeContentsTable, pstw::NidIndex(pstw::kNidRootFolder)), leaf, 0, 0);
  w.Finish();
}

// Opens `path` with our reader alone and hands the message store to `body`;
// the child's exit code says which step failed.
std::string WithStore(const std::string& path, const std::function<int(const PffApi&, pfftest::H*)>& body) {
  return RunLimited([&] {
    pfftest::H* file = nullptr;
    pfftest::H* error = nullptr;
    const PffApi& api = OursAlone();
    api.libpff_file_initialize(&file, &error);
    if (api.libpff_file_open(file, path.c_str(), 1, &error) != 1) _exit(3);
    pfftest::H* store = nullptr;
    if (api.libpff_file_get_message_store(file, &store, &error) != 1) _exit(4);
    const int code = body(api, store);
    if (code != 0) _exit(code);
  });
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A part of a message whose own sub-nodes do not read (here the recipients
// table's, which name a block the file does not hold): the call fails, and
// what it built on the way is freed. Thousands of messages of a damaged
// archive each failing so must not add up.
TEST(ReaderDamage, APartWhoseSubnodesDoNotReadLeavesNothingBehind) {
  const fs::path dir = fs::path(testing::TempDir()) / ("reader_parts_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "parts.pst").string();
  WriteArchive(path, [](pstw::NdbWriter& w, pstw::Bid leaf) {
    pstw::Bytes sl = {pstw::kBtypeSLBlock, 0, 1, 0, 0, 0, 0, 0};
    pstw::Append64(sl, pstw::kNidRecipientTable);
    pstw::Append64(sl, leaf);
    pstw::Append64(sl, 0x7FFFFFF0);  // no such block
    return StoreTrees{0, w.WriteBlock(sl.data(), sl.size(), true)};
  });
  const std::string failure = WithStore(path, [](const PffApi& api, pfftest::H* store) {
    pfftest::H* error = nullptr;
    auto fail = [&] {
      pfftest::H* recipients = nullptr;
      const int r = api.libpff_message_get_recipients(store, &recipients, &error);
      const std::string text = pfftest::TakeError(api, error);
      return r == -1 && recipients == nullptr && text.find("not in the block B-tree") != std::string::npos;
    };
    for (int i = 0; i < 50; ++i) {
      if (!fail()) return 5;
    }
    const size_t before = HeapInUse();
    for (int i = 0; i < 5000; ++i) fail();
    // An item left behind each time would be megabytes.
    return HeapInUse() > before + 64 * 1024 ? 6 : 0;
  });
  EXPECT_EQ(failure, "");
  fs::remove_all(dir);
}

}  // namespace
