// Hexadecimal digits, both ways, for the console's escapes and for the layers above it.
#pragma once

#include <string>

namespace console {

enum class HexLetters { upper, lower };

// The digit for the low four bits of `value`.
constexpr char hexDigit(unsigned value, HexLetters letters = HexLetters::upper) {
    char digit = "0123456789ABCDEF"[value & 0xf];
    return letters == HexLetters::lower && digit >= 'A' ? static_cast<char>(digit - 'A' + 'a') : digit;
}

// Appends `byte` as two upper-case digits.
inline void appendHexByte(std::string &out, unsigned char byte) {
    out += hexDigit(byte >> 4);
    out += hexDigit(byte);
}

// The value of a digit of either case; -1 for any other character.
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace console
