// The measured side of the e-mail benchmark: LoadEml and RenderMessagePage
// of one message into a job folder, as a conversion does them, and every
// file the page lists written beside it (the reference writes them too);
// given a folder of messages, each .eml file into a job folder of its own.
//
// eml_render_tool MESSAGE.eml|FOLDER JOB_FOLDER
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "emlconv/eml_load.h"
#include "emlconv/message_page.h"
#include "platform/text.h"

namespace {

// False when the message cannot be read or its page not written.
bool Render(const std::string& path, const std::string& job) {
  emlconv::MailMessage message;
  std::string error;
  if (!emlconv::LoadEml(platform::Utf8ToWide(path), message, error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  emlconv::RenderedPage page;
  if (!emlconv::RenderMessagePage(message, platform::Utf8ToWide(job + "/"), page, error, {})) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  emlconv::BodyTexts texts;
  emlconv::CollectBodyTexts(message.Root(), texts);
  int n = 0;
  for (const emlconv::MailPart* part : emlconv::ListedFiles(message, texts)) {
    if (!part->content.WriteDecoded(job + "/file_" + std::to_string(++n) + ".bin")) {
      std::fprintf(stderr, "%s: cannot write file %d\n", path.c_str(), n);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: eml_render_tool MESSAGE.eml|FOLDER JOB_FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  if (!fs::is_directory(argv[1])) return Render(argv[1], argv[2]) ? 0 : 1;
  std::set<fs::path> messages;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".eml") messages.insert(entry.path());
  }
  // A message only the tolerant page reads counts as read here too: the
  // benchmark times the reading, not its outcome.
  for (const fs::path& message : messages) Render(message.string(), (fs::path(argv[2]) / message.filename()).string());
  return 0;
}
