// make_shared_archives: the shared archives' test fixtures. Makes every
// shared archive of a group that is missing or stale, each on a thread of
// its own.
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/pst_writer/gen/shared_archives.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make_shared_archives DIR PST_WRITER EMPTY_SEED.pst GROUP\n";
    return 2;
  }
  const std::string group = argv[4];
  std::vector<pstformat::gen::SharedArchive> list;
  for (const pstformat::gen::SharedArchive& a : pstformat::gen::SharedArchiveList()) {
    if (a.group == group) list.push_back(a);
  }
  if (list.empty()) {
    std::cerr << "make_shared_archives: no group " << group << "\n";
    return 2;
  }
  std::vector<std::string> errors(list.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < list.size(); ++i) {
    threads.emplace_back([&, i] { errors[i] = pstformat::gen::MakeSharedArchive(list[i], argv[1], argv[2], argv[3], "/proc/self/exe"); });
  }
  for (std::thread& t : threads) t.join();
  int failed = 0;
  for (const std::string& e : errors) {
    if (!e.empty()) {
      std::cerr << "make_shared_archives: " << e << "\n";
      failed = 1;
    }
  }
  if (!failed) std::cout << list.size() << " shared archives ready in " << argv[1] << "\n";
  return failed;
}
