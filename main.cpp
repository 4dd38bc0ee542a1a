// Tamberlyn: the e-mail archive duplicate remover and command-line picture
// converter. main() only wires the layers together; the application object
// runs start-up and exit.
#include <string>
#include <vector>

#include "app/application.h"
#include "enginecore/engine_log.h"
#include "online/update_thread.h"
#include "picture/engine/converter.h"
#include "platform/command_text.h"
#include "platform/text.h"
#include "window/wx_session.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  app::theApp.SetCommandLineText(platform::Utf8ToWide(platform::BuildCommandLineText(args)));

  WxSession wx(argc, argv);
  app::AppServices services;
  services.showMessage = [&wx](const std::wstring& text, const std::wstring& title) {
    wx.ShowMessage(text, title);
  };
  services.applySkin = [&wx] { wx.ApplySkin(); };
  services.runMainDialog = [&wx] { wx.RunMainDialog(); };
  services.convertPicture = picture::ConvertFromCommandLine;
  services.startUpdateThread = online::StartUpdateThread;
  services.installEngineLogSink = [] { tovrin::SetLogSink(app::EngineLogSink); };
  app::theApp.SetServices(std::move(services));

  app::theApp.InitInstance();
  // The update thread must not save or log once exit has begun.
  online::StopUpdateThread();
  return app::theApp.ExitInstance();
}
