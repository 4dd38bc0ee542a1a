# The window's pictures, built into the program: each res/<kind>-<number>.png
# becomes bytes of a table that window/common/resources.cpp searches by number, so
# the executable needs no files beside it.
file(GLOB TAMBERLYN_RES_PICTURES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/res/*-*.png")
list(SORT TAMBERLYN_RES_PICTURES)
set(_rows "")
set(_arrays "")
set(_n 0)
foreach(_file IN LISTS TAMBERLYN_RES_PICTURES)
  get_filename_component(_name "${_file}" NAME_WE)
  string(REGEX MATCH "[0-9]+$" _number "${_name}")
  file(READ "${_file}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "const unsigned char kPicture${_n}[] = {${_bytes}};\n")
  string(APPEND _rows "    {${_number}, kPicture${_n}, sizeof kPicture${_n}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
set(TAMBERLYN_RES_CPP "${CMAKE_BINARY_DIR}/generated/res_pictures.cpp")
file(CONFIGURE OUTPUT "${TAMBERLYN_RES_CPP}" CONTENT "// Generated from res/*.png by res/resources.cmake.
#include \"window/common/resources.h\"

namespace window {
namespace {
${_arrays}
constexpr EmbeddedPicture kPictures[] = {
${_rows}};
}  // namespace

std::span<const EmbeddedPicture> EmbeddedPictures() { return kPictures; }

}  // namespace window
" @ONLY)
