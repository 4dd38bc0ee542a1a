# Reading, mending and rendering messages and converting them to PDF, HTML
# and text: the mail kit over GMime 3, the EML loader and its repair pass,
# the page renderers, the wkhtmltopdf runner and the C entry points.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)

target_sources(emlconv PRIVATE
  eml_convert.cpp
  eml_load.cpp
  eml_repair.cpp
  mail_kit.cpp
  message_page.cpp
  tolerant_page.cpp
  wkhtml_runner.cpp
)
target_link_libraries(emlconv PRIVATE PkgConfig::GMIME)

# Debian's wkhtmltopdf (it needs no display) lies beside the executable as
# tools/wkhtmltopdf, where the renderer search finds it. Not beside the
# tests: a test there writes its own stand-in at tools/wkhtmltopdf, which
# would go through the link into the system's program.
add_custom_target(wkhtmltopdf_link ALL
  COMMAND ${CMAKE_COMMAND} -DLINK=${CMAKE_BINARY_DIR}/bin/tools/wkhtmltopdf -DTARGET=/usr/bin/wkhtmltopdf
          -P ${CMAKE_SOURCE_DIR}/picture/link_converter.cmake
  COMMENT "Linking wkhtmltopdf beside the executable")
add_dependencies(emlconv wkhtmltopdf_link)

tamberlyn_add_test(NAME emlconv_conversion_tests
  SOURCES
    tests/eml_convert_test.cpp
    tests/eml_load_test.cpp
    tests/eml_repair_test.cpp
    tests/message_page_test.cpp
    tests/tolerant_page_test.cpp
    tests/wkhtml_runner_test.cpp
  LIBS emlconv)
