#pragma once

#include <string>
#include <vector>

namespace brinde {

extern const char kUsageText[];
extern const char kUnknownOptionText[];
extern const std::string kVersionText;

// Rewrites the current console line: the next status line or spinner frame overwrites it.
void PrintStatusLine(const std::string& text);

// Writes the text to standard output as one piece.
void PrintRaw(const std::string& text);

// Every piece between delimiters is kept, empty ones included; a final delimiter adds none.
void SplitByChar(const std::string& text, char delimiter, std::vector<std::string>& tokens);

// The command line as the view reads it: each argument followed by one blank. The program's
// own path stays token 0 whatever it holds, so its blanks are written "%20"; every other
// argument goes as it is.
std::string JoinCommandLine(int argc, const char* const* argv);

}  // namespace brinde
