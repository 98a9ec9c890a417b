/*
 * Checks that WideToUtf8 converts well-formed UTF-16, including null and empty input, and that it
 * gives the empty string for any lone or misordered surrogate. It also checks that the conversion
 * stops after 32767 UTF-16 units, however long the input is.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

TEST(WideToUtf8, ConvertsOrGivesTheEmptyText) {
  const std::wstring high(1, wchar_t(0xD83D));
  const std::wstring low(1, wchar_t(0xDE00));
  // Low before high: each unit is a surrogate, but in this order they form no pair.
  const std::wstring swapped = low + high;
  const struct {
    const char* name;
    const wchar_t* text;
    std::string utf8;
  } cases[] = {
      {"nothing", nullptr, ""},
      {"empty", L"", ""},
      {"ascii", L"un", "un"},
      {"accents", L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
      {"surrogate pair", L"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", high.c_str(), ""},
      {"lone low surrogate", low.c_str(), ""},
      {"swapped pair", swapped.c_str(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8(c.text), c.utf8) << c.name;
  }
}

TEST(WideToUtf8, ReadsAtMost32767Units) {
  std::wstring longest(32767, L'a');
  EXPECT_EQ(WideToUtf8(longest.c_str()), std::string(32767, 'a'));
  EXPECT_EQ(WideToUtf8((longest + L"bcd").c_str()), std::string(32767, 'a'));
  // Multi-byte characters count as units, not bytes.
  std::wstring accents(40000, L'\u00e9');
  // The 40000 units of U+00E9 are cut to 32767, and each becomes two UTF-8 bytes, so 65534 bytes
  // result.
  EXPECT_EQ(WideToUtf8(accents.c_str()).size(), 2u * 32767);
}
