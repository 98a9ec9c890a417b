/*
 * Answers the engine's "launch" method by opening an absolute, strictly parsed address with the
 * desktop's default handler; any other method, and any invalid or relative address, gives false.
 */
#include "url_launcher_plugin.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstring>

namespace {

bool handle(const char* method, const char* argument, void*) {
  if (std::strcmp(method, "launch") != 0) return false;
  const QUrl url(QString::fromUtf8(argument), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace

extern "C" void pelmar_url_launcher_register(pelmar_plugin_registrar* registrar) {
  pelmar_plugin_registrar_set_handler(registrar, &handle, nullptr);
}
