// Small text helpers of the voice client.
#pragma once

#include <string>
#include <vector>

namespace ovcom {

// The pieces between the separators, empty pieces kept; the empty text
// gives one empty piece.
inline std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::string::npos) break;
        pieces.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace ovcom
