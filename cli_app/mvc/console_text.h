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

}  // namespace brinde
