/*
 * Tests the wx glue in two ways. A WindowMessageEvent that is deleted without being delivered must
 * free its record and let a waiting Send return 0. An installed assert handler must turn wx
 * assertions into test failures.
 */
#include "window/wx_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/debug.h>

#include <atomic>
#include <future>

#include "window/ids.h"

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
  // Send blocks until its message is handled or dropped, so it runs on another thread while the
  // test holds the event.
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

TEST(WxSupport, AssertionsFailTheTestInsteadOfOpeningADialog) {
  InstallWxAssertHandler([](const std::string& report) { ADD_FAILURE() << "wx assertion: " << report; });
  // The expected text must appear in the report that the handler passes on.
  EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("a broken precondition"), "a broken precondition");
}

}  // namespace
}  // namespace window
