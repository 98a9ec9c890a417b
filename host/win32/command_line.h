#pragma once

#include <string>
#include <vector>

// The program's command-line arguments after the program name, in UTF-8; empty when the
// command line cannot be split.
std::vector<std::string> CommandLineArgumentsUtf8();

// UTF-8 of the text up to its terminating zero, at most 32,767 UTF-16 units of it. Nothing,
// an empty text and invalid UTF-16 (a lone surrogate) all give the empty text.
std::string WideToUtf8(const wchar_t* text);
