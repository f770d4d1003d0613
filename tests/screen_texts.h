// What the program prints, screen by screen, as the tests expect to see it in full.
#pragma once

#include <string>

namespace corvale::test_support {

// Each screen is one string joined from adjacent literals and ends with a newline, so a test can
// build a longer expected output by appending screens in the order they are shown.
inline const std::string banner =
    "########################\n"
    "#Corvale  TXT Converter#\n"
    "#~~~~~Version: 0.1~~~~~#\n"
    "#----------------------#\n"
    "This program will attempt to convert your windows format TXT files to Linux format.\n"
    "\n";
// Compared in full, spacing counts: the title has two blanks after its first word, as do the
// banner and entry 2.
inline const std::string menu = "####################################\n"
                                "#Corvale  TXT Converter - Main Menu#\n"
                                "------------------------------------\n"
                                "# 1 - Convert txt to Linux\n"
                                "# 2 - Exit Corvale  TXT Converter\n"
                                "------------------------------------\n"
                                "Enter Selection:\n";
// The last line keeps a blank between the colon and the newline; an editor that trims it would
// change the expected text.
inline const std::string prompt =
    "Please type name of file to load.\nNOTE:Please include the extension!\nFilename: \n";
inline const std::string problem = "There was a problem opening the file you specified!\n"
                                   "Please check your spelling and try again!\n";
inline const std::string report = "Conversion complete!\nFile saved as LinText.txt.\n";
inline const std::string notANumber = "Please type the number of a menu entry.\n";
inline const std::string inputEnded = "Input ended.\n";

}  // namespace corvale::test_support
