// Folders a conversion is done with, deleted on a thread of their own while
// the work goes on: the attachment folders of chunks whose writer run has
// begun, and at its end the whole work folder, moved aside under a name of
// its own. On a machine whose disk is kept busy by others, deleting a
// chunk's thousand or so files now and then takes seconds; a writer run
// that waited for it held up every chunk behind it, and a conversion that
// deleted its last chunk's files before it returned held up whatever came
// next (the archive of removed duplicates after the cleaned one). Folders
// are deleted in the order handed over; a few may wait, beyond which
// handing over waits, so the files on disk stay bounded. The thread runs
// only while there is something to delete, and touches paths alone, never
// libpff or the caller's filter.
#pragma once

#include <cstddef>
#include <string>

#include "platform/aside_worker.h"

namespace tovrin {

// Spent folders that may wait for deletion besides the one being deleted.
inline constexpr size_t kSpentFoldersWaiting = 2;

class SpentFolderDeleter {
 public:
  explicit SpentFolderDeleter(size_t waiting = kSpentFoldersWaiting) : worker_(waiting) {}
  SpentFolderDeleter(const SpentFolderDeleter&) = delete;
  SpentFolderDeleter& operator=(const SpentFolderDeleter&) = delete;

  // The process's deleter, which conversions share, so that one's folders
  // may still be deleted while the next runs; finished when the process
  // ends (before the engine's temporary folder goes), and never destroyed,
  // so that a conversion still ending then deletes its folders itself.
  static SpentFolderDeleter& Process();

  // Hands over `folder` (with its trailing '/') to be deleted with all it
  // holds. With `waitForRoom`, waits first while `waiting` folders wait;
  // without, it joins the queue at once (a conversion's last folder, whose
  // wait would be the caller's). Without a thread to be had, or after
  // Finish, the folder is deleted at once.
  void Delete(const std::string& folder, bool waitForRoom = true);

  // Waits until every folder handed over so far is deleted; later ones are
  // handed over as before.
  void WaitIdle() { worker_.WaitIdle(); }

  // WaitIdle, and later folders are deleted at once.
  void Finish() { worker_.Finish(); }

 private:
  platform::AsideWorker worker_;
};

}  // namespace tovrin
