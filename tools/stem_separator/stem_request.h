#pragma once

#include <string>

namespace tavrix::stems {

// One line of the program's standard input, read.
struct StemRequestLine {
    enum class Kind { request, shutdown, refused };
    Kind kind = Kind::refused;
    std::string input;      // request: the music file
    std::string outputDir;  // request: the folder the stems go to
    std::string reason;     // refused: the answer's "error"
};

// "__shutdown__" (blanks around it allowed) ends the program; anything else must be a JSON object
// whose "input" and "output_dir" are texts. Never throws for any bytes.
StemRequestLine parseStemRequestLine(const std::string& line);

}  // namespace tavrix::stems
