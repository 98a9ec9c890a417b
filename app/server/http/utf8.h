#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text as the share server meets it: names, paths, bodies and header lines.
namespace pelmar::utf8 {

// Length of the well-formed sequence at the start of `s`, or 0 when there is none there
// (overlong forms, surrogates and code points beyond U+10FFFF are not well formed).
std::size_t sequenceLength(std::string_view s);

bool isValid(std::string_view text);

// The code point whose well-formed sequence starts at byte `i`.
char32_t decodeAt(std::string_view s, std::size_t i);

// Where the character that holds byte `i` starts.
std::size_t characterStart(std::string_view s, std::size_t i);

void appendCodePoint(std::string& out, char32_t cp);

// Appends `bytes`, each byte that does not belong to a well-formed sequence replaced by
// U+FFFD.
void appendReplacingInvalid(std::string& out, std::string_view bytes);

// The text with A to Z made lower case, as names and tokens of the protocol are compared.
std::string asciiLowered(std::string_view text);

// The text without the white space around it (ASCII and Unicode spaces, as a phone keyboard
// may type them).
std::string_view trimBlanks(std::string_view text);

}  // namespace pelmar::utf8
