#include "archive/heap_trim.h"

#include <malloc.h>

#include "archive/aside_worker.h"

namespace tovrin {
namespace {

// A worker of its own: a hand-back must not wait behind a long deletion of
// spent folders.
class HeapTrimmer : public AsideWorker {
 public:
  HeapTrimmer() : AsideWorker(1) {}
};

}  // namespace

void TrimHeapAside() {
  ProcessInstance<HeapTrimmer>().Hand([] { malloc_trim(0); }, AsideWorker::Queue::kMergeWaiting);
}

void WaitHeapTrimmed() { ProcessInstance<HeapTrimmer>().WaitIdle(); }

}  // namespace tovrin
