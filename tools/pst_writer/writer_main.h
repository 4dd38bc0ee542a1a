// The pst_writer program as a function, so tests can run it in-process as
// well as as a real program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pstformat/manifest_names.h"

namespace pstformat {

// Exit codes of pst_writer.
enum WriterExit : int {
  kExitOk = 0,
  kExitIo = 1,        // worth retrying: "IOException: ..." was printed
  kExitBadInput = 2,  // bad usage or a bad manifest
  kExitBadSeed = 3,   // the seed is not a PST this program can read
  kExitInternal = 4,  // a fault of the writer itself
  kExitGivenUp = tovrin::manifest::kWriterGivenUpExit,  // started ahead and given up before its go
  kExitNoSpace = tovrin::manifest::kWriterNoSpaceExit,  // a drive (or quota) full: "NoSpace: ..." was printed
};

// Runs `pst_writer` with the arguments after the program name:
//   --create-seed O
//   --manifest M --seed S --out O
// Messages go to `out` and `err`. Returns the exit code; on any failure no
// part of O is left behind, and S is never written.
int RunWriterProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pstformat
