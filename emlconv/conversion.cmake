# Reading, mending and rendering messages and converting them to PDF, HTML
# and text: the mail kit over GMime 3, the EML loader and its repair pass,
# the page renderers, the wkhtmltopdf runner and the C entry points.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)

target_sources(emlconv PRIVATE
  eml_load.cpp
  eml_repair.cpp
  mail_kit.cpp
  message_page.cpp
  tolerant_page.cpp
)
target_link_libraries(emlconv PRIVATE PkgConfig::GMIME)

tamberlyn_add_test(NAME emlconv_conversion_tests
  SOURCES
    tests/eml_load_test.cpp
    tests/eml_repair_test.cpp
    tests/message_page_test.cpp
    tests/tolerant_page_test.cpp
  LIBS emlconv)
