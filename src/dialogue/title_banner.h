// The framed heading shown once when the program starts: title, version and a description.
#pragma once

#include "corvale/system/text_output.h"

#include <string>

namespace corvale {

class TitleBanner {
public:
    void setTitle(std::string text);
    void setVersion(std::string text);
    void setDescription(std::string text);

    // Prints the frame with the title and the centred version line, then the description and an
    // empty line.
    void print(TextOutput& out) const;

private:
    std::string title;
    std::string version;
    std::string description;
};

}  // namespace corvale
