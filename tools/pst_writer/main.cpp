// pst_writer: builds a PST from a manifest and a seed PST, or writes an empty
// seed. main() only wires the program to the process.
#include <iostream>
#include <string>
#include <vector>

#include "tools/pst_writer/writer_main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pstw::RunWriterProgram(args, std::cout, std::cerr);
}
