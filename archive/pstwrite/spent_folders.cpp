#include "archive/pstwrite/spent_folders.h"

#include "enginecore/engine_folders.h"

namespace tovrin {

SpentFolderDeleter& SpentFolderDeleter::Process() {
  // Made on first use, after the engine's temporary folder has arranged its
  // own removal at exit: finished before that runs.
  return platform::ProcessInstance<SpentFolderDeleter>();
}

void SpentFolderDeleter::Delete(const std::string& folder, bool waitForRoom) {
  worker_.Hand([folder] { DeleteFolderTree(folder); },
               waitForRoom ? platform::AsideWorker::Queue::kWaitForRoom : platform::AsideWorker::Queue::kAtOnce);
}

}  // namespace tovrin
