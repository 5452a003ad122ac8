#include "archive/pack/unicode_name.h"

#include <algorithm>
#include <array>
#include <map>

#include "archive/read/unicode_name.h"

namespace {

constexpr int MAX_RUN = 129;  // units of one length operation: 0x7F + 2
constexpr uint32_t NONE = UINT32_MAX;

// One way of making units: the operation (0..3), how many units it makes
// and, for a length operation, whether it corrects.
struct Op {
    uint8_t kind;
    uint8_t count;
    bool correct;
};

// Bytes an operation adds after its flag bits. The flag byte itself is charged in plan, once per
// four operations.
int op_bytes(const Op& op)
{
    return op.kind == 2 || (op.kind == 3 && op.correct) ? 2 : 1;
}

// The cheapest operations for one high byte: a shortest path over (units
// made, operations in the current flag byte), a new flag byte costing one.
std::vector<Op> plan(const std::string& plain, const std::vector<uint16_t>& u, uint8_t high, uint32_t& bytes)
{
    const size_t n = u.size();
    const size_t m = std::min(plain.size(), n);
    const auto p = [&](size_t i) { return static_cast<uint8_t>(plain[i]); };
    // Runs that a length operation can make from each index.
    std::vector<int> copy_run(n + 1, 0);
    std::vector<int> fix_run(n + 1, 0);
    // Backwards, because each run extends the one that starts at the next index. Indices from m on
    // keep a run of 0, so a length operation never reads past the end of the plain name.
    for (size_t i = m; i-- > 0;) {
        if (u[i] == p(i))
            copy_run[i] = 1 + copy_run[i + 1];
        if ((u[i] >> 8) == high) {
            // The correction is a difference modulo 256, and a run lasts only while it stays the
            // same. With high 0x04, unit 0x0430 against '?' (0x3F) gives 0x30 - 0x3F = 0xF1.
            const uint8_t c = static_cast<uint8_t>((u[i] & 0xFF) - p(i));
            const bool same_next = i + 1 < m && fix_run[i + 1] > 0 && static_cast<uint8_t>((u[i + 1] & 0xFF) - p(i + 1)) == c;
            fix_run[i] = 1 + (same_next ? fix_run[i + 1] : 0);
        }
    }
    std::vector<std::array<uint32_t, 4>> cost(n + 1);
    std::vector<std::array<std::pair<Op, int>, 4>> from(n + 1);
    for (auto& c : cost)
        c.fill(NONE);
    cost[0][0] = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int s = 0; s < 4; ++s) {
            if (cost[i][static_cast<size_t>(s)] == NONE)
                continue;
            // State s is the number of operations already in the current flag byte, modulo 4. At 0
            // the next operation has to open a new one, hence the extra byte.
            const uint32_t base = cost[i][static_cast<size_t>(s)] + (s == 0 ? 1 : 0);
            const auto relax = [&](const Op& op) {
                const size_t j = i + op.count;
                const size_t t = static_cast<size_t>((s + 1) % 4);
                const uint32_t c = base + static_cast<uint32_t>(op_bytes(op));
                if (c < cost[j][t]) {
                    cost[j][t] = c;
                    from[j][t] = {op, s};
                }
            };
            if (u[i] < 0x100)
                relax({0, 1, false});
            else if ((u[i] >> 8) == high)
                relax({1, 1, false});
            else
                relax({2, 1, false});
            // Runs start at 2 because the stored length is the count minus 2. Every shorter length
            // is tried too, as stopping early can let a later run start at a better place.
            for (int len = 2; len <= std::min(MAX_RUN, copy_run[i]); ++len)
                relax({3, static_cast<uint8_t>(len), false});
            for (int len = 2; len <= std::min(MAX_RUN, fix_run[i]); ++len)
                relax({3, static_cast<uint8_t>(len), true});
        }
    }
    int best = 0;
    for (int s = 1; s < 4; ++s)
        if (cost[n][static_cast<size_t>(s)] < cost[n][static_cast<size_t>(best)])
            best = s;
    bytes = cost[n][static_cast<size_t>(best)];
    std::vector<Op> ops;
    // Walks back from the cheapest end state. best now holds the state at j, and each step
    // replaces it with the state its operation came from.
    for (size_t j = n; j > 0;) {
        const auto& f = from[j][static_cast<size_t>(best)];
        ops.push_back(f.first);
        j -= f.first.count;
        best = f.second;
    }
    std::reverse(ops.begin(), ops.end());
    return ops;
}

}  // namespace

bool utf16_from_utf8(const std::string& utf8, std::vector<uint16_t>& units)
{
    units.clear();
    for (size_t i = 0; i < utf8.size();) {
        const Utf8Char ch = utf8_char_at(utf8, i);
        if (ch.code_point <= 0)  // malformed, or a NUL
            return false;
        uint32_t cp = static_cast<uint32_t>(ch.code_point);
        i += ch.size;
        if (cp < 0x10000) {
            units.push_back(static_cast<uint16_t>(cp));
        } else {
            // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
            // 0x200, give 0xDE00.
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return true;
}

std::string ascii_plain_name(const std::string& utf8)
{
    std::string plain;
    for (unsigned char c : utf8) {
        // A character beyond U+FFFF adds one '?' here but two UTF-16 units, so after it the plain
        // name and the units no longer line up index by index.
        if (c < 0x80)
            plain += static_cast<char>(c);
        else if (c >= 0xC0)  // the first byte of a character; continuation bytes add nothing
            plain += '?';
    }
    return plain;
}

// For plain "ab?" and units 61 62 E9 (hex) the result is 00 C0 00 E9: high byte, flags (a length
// operation, then a single byte), a copy of 2 units, and the last unit.
std::vector<uint8_t> encode_unicode_name(const std::string& plain, const std::vector<uint16_t>& units)
{
    // The high byte: the most frequent ones among the units that need one are tried.
    std::map<uint8_t, size_t> highs;
    for (uint16_t u : units)
        if (u >= 0x100)
            ++highs[static_cast<uint8_t>(u >> 8)];
    std::vector<std::pair<size_t, uint8_t>> ranked;
    for (const auto& h : highs)
        ranked.push_back({h.second, h.first});
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // With every unit below 0x100 one plan must still run. High byte 0 also lets corrected runs
    // cover such units.
    if (ranked.empty())
        ranked.push_back({0, 0});
    ranked.resize(std::min<size_t>(ranked.size(), 4));

    uint8_t high = 0;
    uint32_t best = NONE;
    std::vector<Op> ops;
    for (const auto& r : ranked) {
        uint32_t bytes = 0;
        std::vector<Op> candidate = plan(plain, units, r.second, bytes);
        if (bytes < best) {
            best = bytes;
            high = r.second;
            ops = std::move(candidate);
        }
    }

    std::vector<uint8_t> out{high};
    size_t flag_at = 0;
    size_t i = 0;
    for (size_t k = 0; k < ops.size(); ++k) {
        if (k % 4 == 0) {
            flag_at = out.size();
            out.push_back(0);
        }
        const Op& op = ops[k];
        // The first operation takes the top two bits: kinds 3, 0, 1, 2 make 0xC6.
        out[flag_at] = static_cast<uint8_t>(out[flag_at] | (op.kind << (6 - 2 * (k % 4))));
        switch (op.kind) {
        case 0:
        case 1:
            out.push_back(static_cast<uint8_t>(units[i]));
            break;
        case 2:
            out.push_back(static_cast<uint8_t>(units[i]));
            out.push_back(static_cast<uint8_t>(units[i] >> 8));
            break;
        default:
            if (op.correct) {
                out.push_back(static_cast<uint8_t>(0x80 | (op.count - 2)));
                // The first unit's correction serves the whole run, since plan only joins units
                // that share it.
                out.push_back(static_cast<uint8_t>((units[i] & 0xFF) - static_cast<uint8_t>(plain[i])));
            } else {
                out.push_back(static_cast<uint8_t>(op.count - 2));
            }
        }
        i += op.count;
    }
    return out;
}

std::string stored_name(const std::string& name, bool& unicode)
{
    unicode = false;
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<uint16_t> units;
    if (ascii || !utf16_from_utf8(name, units))
        return name;
    const std::string plain = ascii_plain_name(name);
    const std::vector<uint8_t> encoded = encode_unicode_name(plain, units);
    unicode = true;
    std::string stored = plain;
    // The first zero byte marks the split: conversion has refused NUL, so the plain part has none,
    // while the encoded part may contain zeros.
    stored += '\0';
    stored.append(encoded.begin(), encoded.end());
    return stored;
}
