// Entry names as UTF-8: reading UTF-8, and the Unicode form of a name that
// a file header with ENTRY_UNICODE stores beside its plain name (the packer
// writes it with archive/pack/unicode_name.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One character of a string read as UTF-8: its code point, or -1 for a byte
// that is not part of well-formed UTF-8 (overlong forms, surrogates and code
// points past U+10FFFF included); and its size in bytes.
struct Utf8Char {
    int32_t code_point;
    size_t size;
};
Utf8Char utf8_char_at(const std::string& s, size_t i);

// The name of a file header with ENTRY_UNICODE (0x200): NAME holds a plain
// name in the writer's code page, a zero byte, and an encoded UTF-16 form.
// The encoded form E, given the plain name N: E[0] is the high byte; then
// groups of a flag byte and the bytes of its four 2-bit operations, taken from
// the top bits down: 0, one unit = the next byte; 1, one unit = the next byte
// + (high << 8); 2, one unit = the next two bytes, low byte first; 3, a
// length byte L (and, when L & 0x80, a correction byte C): (L & 0x7F) + 2
// units ((N[i] + C) & 0xFF) + (high << 8), or L + 2 units N[i] copied, i
// being the index of the unit written. It ends where E does, or at a group
// cut short; surrogate pairs are joined. The result is 1 with the name as
// UTF-8, or 0 when there is no encoded form or it is malformed (a copy past
// N, a lone surrogate, a zero unit, nothing decoded): then the plain name is
// the name. Nothing past NAME is read.
int decode_unicode_name(const std::string& stored, std::string& utf8);
// The plain part of a stored NAME: up to its zero byte, if it has one.
std::string plain_part(const std::string& stored);
