/*
 * Tests the startup registration of platform services. registerPlugins takes a host table and a
 * stream for warnings, and fills the PlatformServices singleton and the preferences location. A
 * fake host stands in for the engine: it answers whether a native plugin exists and records the
 * last message sent to it. SetUp empties the three services and the preferences location before
 * every case, so each test starts from nothing. registerGuarded is also called directly, to show
 * that each failing registration writes its own line while the later ones still run.
 */
#include "main/startup/plugin_registrant.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "main/platform/platform_services.h"
#include "main/platform/preferences.h"

namespace pelmar {
namespace {

// Fills a pelmar_app_host whose callbacks capture nothing. They reach the FakeHost only through
// the context pointer, which they cast back from void*.
class FakeHost {
 public:
  explicit FakeHost(bool nativeLauncher) : _native(nativeLauncher) {
    host.struct_size = sizeof(host);
    host.context = this;
    host.has_native_plugin = [](void* self, const char* name) {
      // Only the name "url_launcher" counts as native, and only when the fake was built with
      // nativeLauncher true; any other name gives false.
      return static_cast<FakeHost*>(self)->_native && std::string(name) == "url_launcher";
    };
    host.send_to_native_plugin = [](void* self, const char*, const char* method,
                                    const char* argument) {
      // Keeps only the latest call, as "method argument". The plugin name is ignored and the call
      // always reports success.
      static_cast<FakeHost*>(self)->sent = std::string(method) + " " + argument;
      return true;
    };
  }
  pelmar_app_host host{};
  std::string sent;

 private:
  bool _native;
};

class Registrant : public ::testing::Test {
 protected:
  // The singleton outlives each test, so its services and the preferences location are cleared
  // here; otherwise a test would see what an earlier one registered.
  void SetUp() override {
    auto& services = PlatformServices::instance();
    services.filePicker.reset();
    services.userFolders.reset();
    services.urlLauncher.reset();
    Preferences::setLocation({});
  }
};

TEST_F(Registrant, RegistersEveryServiceQuietlyWhenAllIsThere) {
  FakeHost fake(true);
  std::ostringstream out;
  registerPlugins(&fake.host, out);
  // Empty output means that no registration failed.
  EXPECT_EQ(out.str(), "");
  auto& services = PlatformServices::instance();
  EXPECT_TRUE(services.filePicker);
  ASSERT_TRUE(services.userFolders);
  EXPECT_TRUE(Preferences::location().endsWith("/PelmarTransfert/preferences.ini"));
  ASSERT_TRUE(services.urlLauncher);
  // The app side reaches the native launcher through the engine.
  EXPECT_TRUE(services.urlLauncher->launch(QUrl("https://example.org/a b")));
  // The space in the URL reaches the host percent-encoded, as "%20".
  EXPECT_EQ(fake.sent, "launch https://example.org/a%20b");
  // A relative URL makes launch return false.
  EXPECT_FALSE(services.urlLauncher->launch(QUrl("relative/path")));
}

TEST_F(Registrant, AFailingRegistrationPrintsOneLineAndTheOthersGoOn) {
  FakeHost fake(false);
  std::ostringstream out;
  registerPlugins(&fake.host, out);
  const std::string text = out.str();
  // Without a native launcher, exactly one line is written. It names url_launcher and says what
  // will not work.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("url_launcher"), std::string::npos);
  EXPECT_NE(text.find("the native URL launcher is not registered"), std::string::npos);
  EXPECT_NE(text.find("may not work as expected"), std::string::npos);
  // The failed launcher registration does not stop the file picker or the preferences store from
  // registering.
  EXPECT_TRUE(PlatformServices::instance().filePicker);
  EXPECT_FALSE(Preferences::location().isEmpty());
  EXPECT_FALSE(PlatformServices::instance().urlLauncher);
}

// The first body throws a std::exception. The second fails because SetUp left userFolders empty.
// The third throws an int, which is reported as "unknown error". Each failure gives one line, in
// call order.
TEST_F(Registrant, ThePreferencesStoreNeedsTheUserFolderLookupBeforeIt) {
  std::ostringstream out;
  registerGuarded(
      "user_folders", [] { throw std::runtime_error("no home folder"); }, out);
  registerGuarded(
      "preferences",
      [] {
        if (!PlatformServices::instance().userFolders) throw std::runtime_error("no lookup");
      },
      out);
  registerGuarded(
      "file_picker", [] { throw 42; }, out);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_LT(text.find("user_folders"), text.find("preferences"));
  EXPECT_NE(text.find("no home folder"), std::string::npos);
  EXPECT_NE(text.find("file_picker failed to register: unknown error"), std::string::npos);
}

}  // namespace
}  // namespace pelmar
