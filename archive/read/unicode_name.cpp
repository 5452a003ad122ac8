/*
 * Reads single UTF-8 characters and turns the packed Unicode form of an entry name into UTF-8.
 * Decoding runs in two stages: the flag-driven operations first build a list of UTF-16 units, then
 * that list is checked and converted as a whole. A 0 result can leave the output string untouched,
 * empty or partly filled, so a caller must take plain_part's answer then and not look at it.
 */
#include "archive/read/unicode_name.h"

#include <vector>

Utf8Char utf8_char_at(const std::string& s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return {c, 1};
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they get 0 here, as stray
    // continuation bytes do. Each rejection reports size 1, which lets a caller step one byte on
    // and try again.
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size())
        return {-1, 1};
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for n of 2, 3 or 4. E2 82 AC gives 2,
    // then 0x82, then 0x20AC.
    int32_t cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return {-1, 1};
        cp = (cp << 6) | (t & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n; a lower value is an overlong form
    // that the lead byte alone did not reveal.
    static const int32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {-1, 1};
    return {cp, n};
}

namespace {

void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 units to UTF-8; 0 for a lone surrogate or a zero unit.
int utf16_to_utf8(const std::vector<uint16_t>& units, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF))
            return 0;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return 0;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the low
            // half, which the test above has found to be there.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        append_utf8(out, cp);
    }
    return !out.empty();
}

}  // namespace

std::string plain_part(const std::string& stored)
{
    return stored.substr(0, stored.find('\0'));
}

int decode_unicode_name(const std::string& stored, std::string& utf8)
{
    const size_t zero = stored.find('\0');
    if (zero == std::string::npos || zero + 1 >= stored.size())
        return 0;
    const std::string n = stored.substr(0, zero);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(stored.data()) + zero + 1;
    const size_t size = stored.size() - zero - 1;
    const size_t limit = stored.size();  // never more units than NAME has bytes
    const uint32_t high = uint32_t{e[0]} << 8;
    std::vector<uint16_t> units;
    // E[0] has been taken as the high byte, so the first flag byte is at 1.
    size_t pos = 1;
    uint32_t flags = 0;
    int ops_left = 0;
    while (pos < size && units.size() < limit) {
        if (ops_left == 0) {
            flags = e[pos++];
            ops_left = 4;
            continue;
        }
        // A flag byte of 0x1B (00 01 10 11) asks for operations 0, 1, 2 and 3 in that order; the
        // shift below brings the next pair to the top.
        const uint32_t op = (flags >> 6) & 3;
        flags <<= 2;
        --ops_left;
        if (op == 0 || op == 1) {
            units.push_back(static_cast<uint16_t>(e[pos++] + (op == 1 ? high : 0)));
        } else if (op == 2) {
            // The loop condition vouches for one byte only, so the second is tested here. A
            // cut-off operation ends the decoding, and the units made so far still count.
            if (pos + 1 >= size)
                break;
            units.push_back(static_cast<uint16_t>(e[pos] | (e[pos + 1] << 8)));
            pos += 2;
        } else {
            const uint32_t length = e[pos++];
            const bool corrected = length & 0x80;
            if (corrected && pos >= size)
                break;
            const uint32_t correction = corrected ? e[pos++] : 0;
            const uint32_t count = corrected ? (length & 0x7F) + 2 : length + 2;
            for (uint32_t k = 0; k < count && units.size() < limit; ++k) {
                const size_t i = units.size();
                if (i >= n.size())
                    return 0;
                const uint32_t c = static_cast<uint8_t>(n[i]);
                // With high byte 0x04 and correction 0xCF, a plain 'a' (0x61) becomes 0x130 & 0xFF
                // = 0x30, plus 0x400: unit 0x0430. The sum wraps within the low byte and does not
                // carry into the high one.
                units.push_back(static_cast<uint16_t>(corrected ? ((c + correction) & 0xFF) + high : c));
            }
        }
    }
    return utf16_to_utf8(units, utf8);
}
