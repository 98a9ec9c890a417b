// The URL launcher on Windows: the shell opens the address in the default web browser.
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

#include "url_launcher_plugin.h"

namespace {

// Web addresses only: the shell would also run a program named by a file address.
bool isWebAddress(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

std::wstring fromUtf8(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

bool handle(const char* method, const char* argument, void*) {
  if (std::strcmp(method, "launch") != 0 || !argument) return false;
  const std::string url(argument);
  if (!isWebAddress(url)) return false;
  const std::wstring wide = fromUtf8(url);
  if (wide.empty()) return false;
  // Above 32 means the shell started something for it.
  const auto started = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return started > 32;
}

}  // namespace

extern "C" void pelmar_url_launcher_register(pelmar_plugin_registrar* registrar) {
  pelmar_plugin_registrar_set_handler(registrar, &handle, nullptr);
}
