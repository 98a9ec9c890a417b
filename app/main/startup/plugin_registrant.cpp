/*
 * Fills the process-wide PlatformServices with the application's plug-in adapters, one guarded
 * registration per package, so an exception in one prints a notice and the rest still run. Order
 * matters: preferences reads the user-folder lookup that the step before it sets, and the URL
 * launcher forwards to a native plug-in the host must already have registered.
 */
#include "main/startup/plugin_registrant.h"

#include <QUrl>
#include <ostream>
#include <stdexcept>

#include "main/platform/platform_services.h"
#include "main/platform/preferences.h"

namespace pelmar {

namespace {

// The name under which the host's native plug-in is both looked up and messaged; the two calls
// must agree.
constexpr const char* kNativeUrlLauncher = "url_launcher";

// The app side of the URL launcher: the native plug-in registered by the host opens the address.
class EngineUrlLauncher final : public UrlLauncher {
 public:
  explicit EngineUrlLauncher(const pelmar_app_host* host) : _host(host) {}
  bool launch(const QUrl& url) override {
    // Invalid or relative addresses never reach the native side; the launcher reports false for
    // them.
    if (!url.isValid() || url.isRelative()) return false;
    const QByteArray text = url.toString(QUrl::FullyEncoded).toUtf8();
    return _host->send_to_native_plugin(_host->context, kNativeUrlLauncher, "launch",
                                        text.constData());
  }

 private:
  const pelmar_app_host* _host;
};

}  // namespace

// The second handler covers throws of non-exception types, which carry no message to print.
void registerGuarded(const std::string& package, const std::function<void()>& registration,
                     std::ostream& out) {
  try {
    registration();
  } catch (const std::exception& error) {
    out << "Plug-in " << package << " failed to register: " << error.what()
        << ". The application may not work as expected until " << package
        << " is removed from the project's dependencies." << std::endl;
  } catch (...) {
    out << "Plug-in " << package << " failed to register: unknown error"
        << ". The application may not work as expected until " << package
        << " is removed from the project's dependencies." << std::endl;
  }
}

void registerPlugins(const pelmar_app_host* host, std::ostream& out) {
  auto& services = PlatformServices::instance();
  registerGuarded(
      "file_picker", [&] { services.filePicker = makeSystemFilePicker(); }, out);
  registerGuarded(
      "user_folders", [&] { services.userFolders = makeSystemUserFolders(); }, out);
  registerGuarded(
      "preferences",
      [&] {
        if (!services.userFolders) throw std::runtime_error("no user-folder lookup");
        const QString folder = services.userFolders->settingsFolder();
        if (folder.isEmpty()) throw std::runtime_error("no folder for settings");
        Preferences::setLocation(folder + QStringLiteral("/preferences.ini"));
      },
      out);
  registerGuarded(
      "url_launcher",
      [&] {
        // Each function pointer is checked before use, and a host lacking any of them leaves
        // urlLauncher unset. The launcher keeps host, so the record must outlive it.
        if (!host || !host->has_native_plugin || !host->send_to_native_plugin ||
            !host->has_native_plugin(host->context, kNativeUrlLauncher)) {
          throw std::runtime_error("the native URL launcher is not registered");
        }
        services.urlLauncher = std::make_unique<EngineUrlLauncher>(host);
      },
      out);
}

}  // namespace pelmar
