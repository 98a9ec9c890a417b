/*
 * Loads the application library with the platform's loader and looks up its exported functions by
 * name; symbol returns null while no library is loaded.
 */
#include "app_library.h"

#include <QDir>
#include <QFile>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace pelmar::engine {

QString AppLibrary::load(const QString& path) {
#if defined(_WIN32)
  const auto native = QDir::toNativeSeparators(path);
  // The cast is sound because wchar_t on Windows is 16-bit UTF-16, as QString stores it.
  HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(native.utf16()));
  if (!module) return QStringLiteral("cannot load %1 (error %2)").arg(native).arg(GetLastError());
  _handle = module;
#else
  // RTLD_LOCAL keeps the application's own symbols out of the engine's namespace.
  _handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  // On failure the handle stays null, so symbol returns null for any name.
  if (!_handle) return QString::fromLocal8Bit(dlerror());
#endif
  return {};
}

void* AppLibrary::symbol(const char* name) const {
  if (!_handle) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(_handle), name));
#else
  return dlsym(_handle, name);
#endif
}

}  // namespace pelmar::engine
