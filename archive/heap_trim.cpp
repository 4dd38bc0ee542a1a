#include "archive/heap_trim.h"

#include <malloc.h>

#include "platform/aside_worker.h"

namespace tovrin {
namespace {

// A worker of its own: a hand-back must not wait behind a long deletion of
// spent folders.
class HeapTrimmer : public platform::AsideWorker {
 public:
  HeapTrimmer() : AsideWorker(1) {}
};

}  // namespace

void TrimHeapAside() {
  platform::ProcessInstance<HeapTrimmer>().Hand([] { malloc_trim(0); }, platform::AsideWorker::Queue::kMergeWaiting);
}

void WaitHeapTrimmed() { platform::ProcessInstance<HeapTrimmer>().WaitIdle(); }

}  // namespace tovrin
