#include "platform/command_text.h"

#include <gtest/gtest.h>

namespace {

using platform::BuildCommandLineText;

TEST(CommandText, RebuildsWindowsStyleText) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"-in", "a.jpg", "-out", "/out"}, "-in a.jpg -out /out"},
      {{"-in", "/my pictures/a.jpg"}, "-in \"/my pictures/a.jpg\""},
      {{"/mail/box.pst"}, "\"/mail/box.pst\""},     // a file opened from a file manager
      {{"-help"}, "-help"},                          // a lone switch stays bare
      {{"-help", "x"}, "-help x"},
      {{"a\"b c"}, "\"a\\\"b c\""},                  // inner quote escaped
      {{"-out", "d:\\dir with blank\\"}, "-out \"d:\\dir with blank\\\\\""},  // trailing backslash doubled
      {{"-suffix", ""}, "-suffix \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BuildCommandLineText(c.args), c.text);
  }
}

}  // namespace
