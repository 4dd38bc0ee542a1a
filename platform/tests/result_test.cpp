#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using platform::Fail;
using platform::Result;

Result<bool, std::string> Answer(int which) {
  if (which == 0) return false;
  if (which == 1) return true;
  return Fail("no answer");  // a literal stays an error, never the value true
}

// An error type of a layer's own converts without marking.
struct Coded {
  int code = 0;
};
Result<std::unique_ptr<int>, Coded> Make(bool ok) {
  if (!ok) return Coded{7};
  return std::make_unique<int>(5);
}

TEST(Result, CarriesTheValueOrTheError) {
  const auto no = Answer(0);
  ASSERT_TRUE(no.ok());
  EXPECT_FALSE(*no);
  EXPECT_TRUE(Answer(1).value());
  const auto failed = Answer(2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no answer");

  auto made = Make(true);
  ASSERT_TRUE(made);
  std::unique_ptr<int> taken = std::move(made).value();  // move-only values leave the result
  EXPECT_EQ(*taken, 5);
  EXPECT_EQ(Make(false).error().code, 7);
}

TEST(Result, TextResultsKeepValueAndErrorApart) {
  const Result<std::string, std::string> value = std::string("text");
  const Result<std::string, std::string> error = Fail(std::string("why"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "text");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "why");
}

TEST(Result, VoidResultIsOkUntilAnErrorIsGiven) {
  const platform::TextStatus done;
  EXPECT_TRUE(done.ok());
  const platform::TextStatus failed = Fail("disk full");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk full");
  // An empty text is still a failure: the result, not the text, says so.
  const platform::TextStatus silent = Fail(std::string());
  EXPECT_FALSE(silent.ok());
}

}  // namespace
