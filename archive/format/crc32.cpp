#include "archive/format/crc32.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUINDORA_CRC_CLMUL 1
#endif

#include <array>

#include "archive/cpu/cpu_features.h"

namespace {
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the usual byte table: entry i is what eight steps of "shift
// right by one, then XOR with 0xEDB88320 if the bit shifted out was 1" make
// of i. tables[k][b] is the register's change from byte b followed by k zero
// bytes, so that eight bytes are taken in one step (slicing by eight).
constexpr CrcTables make_crc_tables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    return t;
}

// Made when the program is compiled, so no call has to come first.
constexpr CrcTables crc_table = make_crc_tables();
static_assert(crc_table[0][1] == 0x77073096 && crc_table[0][255] == 0x2D02EF8D, "the CRC-32 byte table");

uint32_t crc32_by_table(uint32_t reg, const uint8_t* bytes, size_t count)
{
    const auto& t = crc_table;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* b = bytes + i;
        const uint32_t lo = reg ^ (uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                                   (uint32_t{b[3]} << 24));
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < count; ++i)
        reg = t[0][(reg ^ bytes[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

#if defined(QUINDORA_CRC_CLMUL)
// Folding with carry-less multiplies: the register's polynomial, 128 bits
// of message at a time, is moved n bits further along the message by a
// multiply by x^n mod P; four lanes fold 64 bytes a step. In the bit-
// reflected order of this CRC each constant is x^n mod P reflected over
// 33 bits, worked out here at compile time.
constexpr uint64_t POLY = 0x104C11DB7;  // P, x^32 first

constexpr uint64_t reflect33(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 33; ++i)
        r |= ((v >> i) & 1) << (32 - i);
    return r;
}

constexpr uint64_t x_pow_mod(int n)
{
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32)
            r ^= POLY;
    }
    return r;
}

// floor(x^64 / P), for the last reduction (Barrett's).
constexpr uint64_t x64_div_poly()
{
    // Long division on the dividend's terms from x^32 up (bit j: x^(32 + j));
    // the terms below never decide a bit of the quotient.
    uint64_t q = 0;
    uint64_t high = uint64_t{1} << 32;  // x^64
    for (int i = 64; i >= 32; --i) {
        if ((high >> (i - 32)) & 1) {
            q |= uint64_t{1} << (i - 32);
            high ^= POLY >> (64 - i);  // P x^(i - 32), its terms from x^32 up
        }
    }
    return q;
}

constexpr uint64_t FOLD_512_LOW = reflect33(x_pow_mod(4 * 128 + 32));
constexpr uint64_t FOLD_512_HIGH = reflect33(x_pow_mod(4 * 128 - 32));
constexpr uint64_t FOLD_128_LOW = reflect33(x_pow_mod(128 + 32));
constexpr uint64_t FOLD_128_HIGH = reflect33(x_pow_mod(128 - 32));
constexpr uint64_t FOLD_64 = reflect33(x_pow_mod(64));
constexpr uint64_t BARRETT_MU = reflect33(x64_div_poly());
constexpr uint64_t BARRETT_POLY = reflect33(POLY);
static_assert(FOLD_512_LOW == 0x154442BD4 && FOLD_512_HIGH == 0x1C6E41596 && FOLD_128_LOW == 0x1751997D0 &&
                  FOLD_128_HIGH == 0x0CCAA009E && FOLD_64 == 0x163CD6124 && BARRETT_MU == 0x1F7011641 &&
                  BARRETT_POLY == 0x1DB710641,
              "the reflected constants");

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul"))) inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The register after `count` bytes, count a multiple of 16 and at least 64.
__attribute__((target("pclmul"))) uint32_t crc32_by_folding(uint32_t reg, const uint8_t* p, size_t count)
{
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    count -= 64;
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_HIGH), static_cast<long long>(FOLD_512_LOW));
    for (; count >= 64; count -= 64, p += 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(p));
        x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_HIGH), static_cast<long long>(FOLD_128_LOW));
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    for (; count >= 16; count -= 16, p += 16)
        x = _mm_xor_si128(fold(x, k128), load(p));
    // 128 bits to 64, with 32 zero bits appended: the low half moves up by 64.
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k128, 0x10));
    // 64 bits to 32 more: the low 32 move up by 32.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(FOLD_64));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00));
    // Barrett's reduction of the last 64 bits to the 32 of the register.
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(BARRETT_MU), static_cast<long long>(BARRETT_POLY));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, mask32), barrett, 0x00);
    x = _mm_xor_si128(x, q);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

bool folding_runs()
{
    return cpu::features().pclmul;
}
#endif
}  // namespace

uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, size_t count)
{
#if defined(QUINDORA_CRC_CLMUL)
    static const bool folding = folding_runs();
    if (folding && count >= 64) {
        const size_t whole = count & ~size_t{15};
        reg = crc32_by_folding(reg, bytes, whole);
        bytes += whole;
        count -= whole;
    }
#endif
    return crc32_by_table(reg, bytes, count);
}

uint32_t crc32_of(const uint8_t* bytes, size_t count)
{
    return ~crc32_update(0xFFFFFFFFu, bytes, count);
}

namespace {

// a * b mod P, both reflected (bit 31 is x^0); `a` is not zero.
uint32_t multiply_mod(uint32_t a, uint32_t b)
{
    uint32_t m = 1u << 31;
    uint32_t p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return p;
}

}  // namespace

Crc32Shift::Crc32Shift(size_t most) : power_(most + 1)
{
    // A zero byte run through the register multiplies it by x^8.
    const uint8_t zero = 0;
    power_[0] = 1u << 31;
    for (size_t n = 1; n <= most; ++n)
        power_[n] = crc32_update(power_[n - 1], &zero, 1);
}

uint32_t Crc32Shift::operator()(uint32_t reg, size_t count) const
{
    return multiply_mod(power_[count], reg);
}
