/*
 * Checks that payloads carried in wx events are owned by exactly one event and freed however that
 * event ends: never delivered, cloned, or still queued when its receiver is deleted. It also
 * checks that wx assertions become test failures. Static counters of live instances show when a
 * payload is freed.
 */
#include "window/common/support_wx.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>

#include <atomic>
#include <future>

#include "window/common/ids.h"
#include "window/picture/picture_preview_ctrl.h"

namespace window {
namespace {

struct CountedRecord : MessageRecord {
  CountedRecord() { ++alive; }
  ~CountedRecord() override { --alive; }
  static inline std::atomic<int> alive{0};
};

TEST(WxSupport, AnEventNeverHandledFreesItsRecordAndReleasesItsSender) {
  std::unique_ptr<WindowMessageEvent> held;
  MessageChannel channel([&held](std::unique_ptr<PostedMessage> m) {
    held = std::make_unique<WindowMessageEvent>(std::move(m));
  });
  // Send runs on its own thread so the test can destroy the event while the sender waits. A result
  // of 0 is what a sender gets for an event that was never handled.
  auto sent = std::async(std::launch::async, [&] {
    return channel.Send(kMsgAddPath, 1, 0, std::make_unique<CountedRecord>());
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(CountedRecord::alive, 1);
  std::unique_ptr<wxEvent> copy(held->Clone());  // a copy never owns the message
  held.reset();                                   // wx deletes an event it never delivered
  EXPECT_EQ(sent.get(), 0);
  EXPECT_EQ(CountedRecord::alive, 0);
}

struct CountedResult : PictureLoadResult {
  CountedResult() { ++alive; }
  ~CountedResult() override { --alive; }
  static inline std::atomic<int> alive{0};
};

TEST(WxSupport, APictureResultStillQueuedIsFreedWithItsReceiver) {
  // wx queues events only while an application object exists.
  wxAppConsole application;
  wxApp::SetInstance(&application);
  auto* receiver = new wxEvtHandler;
  auto result = std::make_unique<CountedResult>();
  result->picture = std::make_unique<picture::CxImage>();
  // The result carries a real 64x64 24-bit picture, so freeing it frees an allocated image too.
  result->picture->Create(64, 64, 24);
  wxQueueEvent(receiver, new PictureResultEvent(std::move(result)));
  EXPECT_EQ(CountedResult::alive, 1);
  {
    PictureResultEvent event(std::make_unique<CountedResult>());
    std::unique_ptr<wxEvent> copy(event.Clone());  // a copy never owns the result
    // One result belongs to the queued event and one to this event; the clone adds none.
    EXPECT_EQ(CountedResult::alive, 2);
  }
  EXPECT_EQ(CountedResult::alive, 1);
  delete receiver;  // the control destroyed with a result in its queue
  // Deleting the handler must free the result of the event still in its queue.
  EXPECT_EQ(CountedResult::alive, 0);
  // The application object is local to the test, so the instance is reset before it is destroyed.
  wxApp::SetInstance(nullptr);
}

TEST(WxSupport, AssertionsFailTheTestInsteadOfOpeningADialog) {
  // ADD_FAILURE records a nonfatal failure, which EXPECT_NONFATAL_FAILURE looks for by the
  // assertion's message.
  InstallWxAssertHandler([](const std::string& report) { ADD_FAILURE() << "wx assertion: " << report; });
  EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("a broken precondition"), "a broken precondition");
}

}  // namespace
}  // namespace window
