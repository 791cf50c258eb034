#include "data/ControlBytes.h"

bool IsControlByte(unsigned char b) {
    return b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

std::string ControlsToSpaces(std::string text) {
    for (char& c : text)
        if (IsControlByte(static_cast<unsigned char>(c)))
            c = ' ';
    return text;
}
