# Reading, mending and rendering messages and converting them to PDF, HTML
# and text: the mail kit over GMime 3, the EML loader and its repair pass,
# the page renderers, the wkhtmltopdf runner and the C entry points.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
# libxml2's HTML parser reads message bodies before they reach the PDF
# renderer; poppler reads back the text of the PDF it wrote.
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)

target_sources(emlconv PRIVATE
  css_references.cpp
  eml_convert.cpp
  eml_load.cpp
  eml_repair.cpp
  html_references.cpp
  mail_kit.cpp
  message_page.cpp
  page_text.cpp
  pdf_text.cpp
  tolerant_page.cpp
  wkhtml_runner.cpp
)
target_link_libraries(emlconv PRIVATE PkgConfig::GMIME PkgConfig::LIBXML2 PkgConfig::POPPLER_CPP)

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
    tests/builder_roundtrip_test.cpp
    tests/corpus_test.cpp
    tests/allocation_count.cpp
    tests/eml_convert_test.cpp
    tests/eml_load_test.cpp
    tests/eml_repair_test.cpp
    tests/html_references_test.cpp
    tests/message_page_test.cpp
    tests/renderer_leak_test.cpp
    tests/tolerant_page_test.cpp
    tests/wkhtml_runner_test.cpp
  LIBS emlconv PkgConfig::GMIME)
