// What the wide-path check must find: a path made from wide text, a path
// read back as wide text, and the C library's locale conversion.
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const std::wstring name(static_cast<size_t>(argc), L'\u2713');
  const std::filesystem::path made(name);
  char narrow[16];
  const size_t n = std::wcstombs(narrow, name.c_str(), sizeof narrow);
  return static_cast<int>(made.wstring().size() + n) + (argv != nullptr ? 0 : 1);
}
