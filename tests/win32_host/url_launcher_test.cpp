// The URL launcher that the Windows program registers, reached as the application reaches it:
// through the engine's messenger.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_project.h"
#include "host_test_support.h"
#include "native_plugins.h"

TEST(UrlLauncher, RefusesAnythingButAWebAddress) {
  host_test::TemporaryFolder folder;
  std::filesystem::create_directories(folder.path() / L"data" / L"resources");
  std::ofstream(folder.path() / L"data" / L"app.so") << "application library";
  pelmar_engine* engine =
      createEngine(EngineProject::fromDataFolder((folder.path() / L"data").u16string()));
  ASSERT_NE(engine, nullptr);
  RegisterNativePlugins(engine);
  pelmar_messenger* messenger = pelmar_engine_messenger(engine);

  // The shell would run a program named by most of these; the last is not UTF-8.
  for (const char* address :
       {"file:///C:/windows/notepad.exe", "C:\\windows\\notepad.exe", "notepad.exe",
        "shell:startup", "ftp://example.org/", "", "https://example.org/\xff"}) {
    EXPECT_FALSE(pelmar_messenger_send(messenger, "url_launcher", "launch", address)) << address;
  }
  EXPECT_FALSE(pelmar_messenger_send(messenger, "url_launcher", "open", "https://example.org/"));
  pelmar_engine_destroy(engine);
}
