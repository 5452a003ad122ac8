// Names beyond ASCII, as file headers with HEAD_FLAGS 0x200 hold them: a
// plain name, a zero byte, then the name's UTF-16 code units in the compact
// encoding that leans on the plain name (archive/read/unicode_name.h, whose
// decoder reads them back).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The UTF-16 code units of a UTF-8 string (surrogate pairs beyond U+FFFF).
// False for anything that is not well-formed UTF-8, NUL included.
bool utf16_from_utf8(const std::string& utf8, std::vector<uint16_t>& units);

// The plain name of a UTF-8 name: ASCII as it is, '?' for every other character.
std::string ascii_plain_name(const std::string& utf8);

// The shortest encoding of `units` against `plain` that the format allows.
std::vector<uint8_t> encode_unicode_name(const std::string& plain, const std::vector<uint16_t>& units);

// NAME as a file header stores it, and whether it needs HEAD_FLAGS 0x200:
// names of ASCII only, or that are not UTF-8, are stored as they are.
std::string stored_name(const std::string& name, bool& unicode);
