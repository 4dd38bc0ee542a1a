// FindDuplicateGroups over synthetic archives of 100,000 and 1,000,000
// collected messages with 20% duplicates. Time per message should stay flat
// from one size to the other; the heap's peak during the grouping, per
// message, is printed as a counter. The collection's own building is timed
// beside it, with the bytes it holds per message.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "archive/collected_messages.h"
#include "archive/dedup_keys.h"
#include "archive/walk/text_hash.h"

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

void Track(void* p) {
  if (p == nullptr) return;
  const int64_t now = g_current += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  Track(p);
  return p;
}
// These replace the global forms, so malloc and free pair up as they must;
// the compiler cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p != nullptr) g_current -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

// Messages shaped like a mailbox's: every fifth one repeats an earlier message.
tovrin::CollectedMessages MakeMessages(int64_t count) {
  tovrin::CollectedMessages messages;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t source = (i % 5 == 4) ? (i * 7919) % (i - i % 5 + 1) : i;
    tovrin::CollectedMessage m;
    m.folderPath = L"Inbox\\Projects";
    m.indexInFolder = static_cast<int32_t>(i % 100000);
    m.runningNumber = static_cast<int32_t>(i);
    m.subject = "Re: Quarterly report number " + std::to_string(source);
    m.senderAddress = "sender" + std::to_string(source % 997) + "@example.org";
    m.recipientsText = "a@example.org;b" + std::to_string(source % 31) + "@example.org";
    m.bodyHash = tovrin::Fnv1a64(std::to_string(source));
    m.date = 132000000000000000LL + source * 10000000LL;
    messages.push_back(m);
  }
  return messages;
}

void BM_FindDuplicateGroups(benchmark::State& state) {
  const auto messages = MakeMessages(state.range(0));
  tovrin::DedupOptions options;
  options.subject = options.sender = options.body = true;
  options.stripPrefixes = true;
  options.keepRule = 1;
  int64_t peakPerMessage = 0;
  for (auto _ : state) {
    const int64_t before = g_current.load();
    g_peak = before;
    tovrin::DedupResult r = tovrin::FindDuplicateGroups(messages, options);
    benchmark::DoNotOptimize(r);
    peakPerMessage = (g_peak.load() - before) / state.range(0);
    if (r.removedCount == 0) state.SkipWithError("no duplicates found");
  }
  state.counters["ns_per_msg"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_heap_bytes_per_msg"] = static_cast<double>(peakPerMessage);
}
BENCHMARK(BM_FindDuplicateGroups)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Building the collection itself, with senders and recipient lists as
// varied as a large mailbox's (tens of thousands of each, most repeating):
// the time to add a message, and the bytes the collection holds for one.
void BM_CollectMessages(benchmark::State& state) {
  const int64_t count = state.range(0);
  size_t held = 0;
  for (auto _ : state) {
    tovrin::CollectedMessages messages;
    tovrin::CollectedMessage m;
    for (int64_t i = 0; i < count; ++i) {
      m.folderPath = L"Inbox\\Projects";
      m.indexInFolder = static_cast<int32_t>(i);
      m.subject = "Quarterly report number " + std::to_string(i);
      m.senderAddress = "sender" + std::to_string((i * 7919) % (count / 4 + 1)) + "@example.org";
      m.recipientsText = "a@example.org;b" + std::to_string((i * 104729) % (count / 3 + 1)) + "@example.org";
      m.displaySubject = m.subject;
      m.displaySender = m.senderAddress;
      m.bodyHash = tovrin::Fnv1a64(m.subject);
      m.date = 132000000000000000LL + i * 10000000LL;
      messages.push_back(m);
    }
    held = messages.HeldBytes();
    benchmark::DoNotOptimize(messages);
  }
  state.counters["ns_per_msg"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["held_bytes_per_msg"] = static_cast<double>(held) / static_cast<double>(count);
}
BENCHMARK(BM_CollectMessages)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
