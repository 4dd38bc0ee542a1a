// Test support shared by the archive engine's tests: the readable fixtures,
// FILETIME values from Unix seconds, and (from enginecore) the engine log's
// lines kept while a test captures them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "enginecore/tests/captured_log.h"

namespace tovrin::testing {

// The fixtures libpff can read (PST and OST, Unicode and ANSI); the others
// are damaged on purpose.
inline const std::vector<std::string> kReadableFixtures = {
    "libyal-testdata__outlook.pst",       "ruby-msg__200_recipients.pst",     "ruby-msg__attachAndInline.pst",
    "ruby-msg__msgInMsg.pst",             "pstsdk__sample1.pst",              "pstsdk__sample2.pst",
    "pstsdk__submessage.pst",             "pstsdk__test_ansi.pst",            "pstsdk__test_unicode.pst",
    "java-libpst__dist-list.pst",         "java-libpst__passworded.pst",      "go-pst__32-bit.pst",
    "tika__testPST_variousBodyTypes.pst", "tika__testPST_2014.pst",           "aspose__SampleOstFile.ost",
    "aspose__Chunks_Test_part1.pst",      "aspose__PersonalStorageFile1.pst", "outlook-pst-rs__Empty.pst",
};

// FILETIME (100 ns ticks since 1601-01-01 UTC) of a UTC second plus `ticks`.
constexpr uint64_t FileTimeOf(uint64_t unixSeconds, uint64_t ticks = 0) {
  return (unixSeconds + 11644473600ULL) * 10000000ULL + ticks;
}

}  // namespace tovrin::testing
