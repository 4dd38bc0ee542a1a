// The measured side of the e-mail benchmark: LoadEml and RenderMessagePage
// of one message into a job folder, as a conversion does them.
//
// eml_render_tool MESSAGE.eml JOB_FOLDER
#include <cstdio>
#include <string>

#include "emlconv/eml_load.h"
#include "emlconv/message_page.h"
#include "enginecore/engine_utils.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: eml_render_tool MESSAGE.eml JOB_FOLDER\n");
    return 2;
  }
  emlconv::MailMessage message;
  std::string error;
  if (!emlconv::LoadEml(tovrin::Utf8ToWide(argv[1]), message, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  emlconv::RenderedPage page;
  if (!emlconv::RenderMessagePage(message, tovrin::Utf8ToWide(std::string(argv[2]) + "/"), page, error, {})) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
