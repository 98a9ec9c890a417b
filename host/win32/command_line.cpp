/*
 * Turns the process's UTF-16 command line into UTF-8 strings: the system splits it into arguments,
 * the program name is dropped, and each remaining argument goes through WideToUtf8.
 */
#include "command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

namespace {

// The longest command line the system accepts.
constexpr size_t kMaxUnits = 32767;

}  // namespace

std::vector<std::string> CommandLineArgumentsUtf8() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return {};
  std::vector<std::string> utf8;
  // Starts at 1 to skip the program name; an argument that fails to convert stays in the list as
  // an empty string.
  for (int i = 1; i < count; ++i) utf8.push_back(WideToUtf8(arguments[i]));
  LocalFree(arguments);
  return utf8;
}

std::string WideToUtf8(const wchar_t* text) {
  if (!text) return {};
  const int length = static_cast<int>(wcsnlen(text, kMaxUnits));
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0,
                                         nullptr, nullptr);
  if (needed == 0) return {};
  std::string utf8(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), needed, nullptr,
                          nullptr) == 0) {
    return {};
  }
  return utf8;
}
