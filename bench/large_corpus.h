// The large benchmark corpus: 16 MiB made the same way on every Debian
// machine, from the licence texts every one of them has and from generated
// binary data, so that the 1 MiB window, long matches, far matches, audio
// and many table sets all get exercised.
//
//   8 MiB  text: the licences of /usr/share/common-licenses (regular files,
//          by name) once whole, then their lines in runs from places picked
//          at random, so that long matches lie anywhere up to megabytes back
//   2 MiB  16-bit stereo samples: two drifting tones and a little noise
//   2 MiB  a 24-bit picture, 1024 pixels wide: gradients, boxes and grain
//   2 MiB  32-byte records: counters, time stamps, small numbers, names
//   2 MiB  noise, then blocks of it copied from up to 1 MiB back with a few
//          bytes changed
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace large_corpus {

constexpr size_t PART = size_t{2} << 20;
constexpr size_t SIZE = 8 * PART;  // 16 MiB

// A small, fixed pseudo-random generator (xorshift64*).
struct Random {
    uint64_t s;
    explicit Random(uint64_t seed) : s(seed) {}
    uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }
};

// The regular files of a folder, by name.
inline std::vector<std::string> regular_files(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st;
            const std::string path = dir + "/" + e->d_name;
            if (e->d_name[0] != '.' && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> licence_lines(const std::string& dir)
{
    std::vector<std::string> lines;
    for (const std::string& n : regular_files(dir)) {
        FILE* f = std::fopen((dir + "/" + n).c_str(), "rb");
        if (!f)
            continue;
        std::string line;
        for (int c; (c = std::fgetc(f)) != EOF;) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            }
        }
        if (!line.empty())
            lines.push_back(line + "\n");
        std::fclose(f);
    }
    if (lines.size() < 1000)
        throw std::runtime_error("the licence texts of " + dir + " are missing");
    return lines;
}

inline void text(std::vector<uint8_t>& out, size_t size, const std::vector<std::string>& lines)
{
    Random r(1);
    size_t at = 0;
    const size_t end = out.size() + size;
    for (size_t i = 0; out.size() < end; ++i) {
        if (i >= lines.size() && r.below(8) == 0)
            at = r.below(static_cast<uint32_t>(lines.size()));  // a run of lines from somewhere else
        const std::string& l = lines[at % lines.size()];
        out.insert(out.end(), l.begin(), l.end());
        ++at;
    }
    out.resize(end);
}

inline void put16(std::vector<uint8_t>& out, int v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void samples(std::vector<uint8_t>& out, size_t size)
{
    Random r(2);
    const double pi = 3.14159265358979323846;
    double a = 0;
    double b = 0;
    for (size_t i = 0; i < size / 4; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        a += 2 * pi * (220 + 30 * std::sin(t * 0.7)) / 44100.0;
        b += 2 * pi * (330 + 45 * std::sin(t * 0.3)) / 44100.0;
        const int noise = static_cast<int>(r.below(64)) - 32;
        put16(out, static_cast<int>(9000 * std::sin(a) + 4000 * std::sin(b)) + noise);
        put16(out, static_cast<int>(7000 * std::sin(a + 0.5) + 5000 * std::sin(b * 1.01)) + noise);
    }
}

inline void picture(std::vector<uint8_t>& out, size_t size)
{
    Random r(3);
    const int width = 1024;
    const int height = static_cast<int>(size / 3 / width);
    struct Box {
        int x, y, w, h;
        uint8_t rgb[3];
    };
    std::vector<Box> boxes;
    for (int i = 0; i < 40; ++i)
        boxes.push_back({static_cast<int>(r.below(width)), static_cast<int>(r.below(height)),
                         static_cast<int>(20 + r.below(200)), static_cast<int>(20 + r.below(120)),
                         {static_cast<uint8_t>(r.below(256)), static_cast<uint8_t>(r.below(256)),
                          static_cast<uint8_t>(r.below(256))}});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t px[3] = {static_cast<uint8_t>(x / 4), static_cast<uint8_t>(y / 3), static_cast<uint8_t>((x + y) / 8)};
            for (const Box& b : boxes)
                if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h)
                    std::memcpy(px, b.rgb, 3);
            if (r.below(16) == 0)
                px[r.below(3)] ^= static_cast<uint8_t>(r.below(8));
            out.insert(out.end(), px, px + 3);
        }
    }
    out.resize(out.size() + size - static_cast<size_t>(width) * height * 3, 0);
}

inline void records(std::vector<uint8_t>& out, size_t size)
{
    Random r(4);
    static const char* const NAMES[] = {"north", "south", "east", "west", "centre", "harbour", "hill", "bridge"};
    uint64_t stamp = 1700000000000ull;
    for (uint32_t i = 0; i < size / 32; ++i) {
        uint8_t rec[32] = {};
        stamp += 1 + r.below(2000);
        const uint32_t level = 100 + r.below(50);
        const float value = static_cast<float>(i % 1000) * 0.25f + static_cast<float>(r.below(100)) * 0.01f;
        std::memcpy(rec, &i, 4);
        std::memcpy(rec + 4, &stamp, 8);
        std::memcpy(rec + 12, &level, 4);
        std::memcpy(rec + 16, &value, 4);
        const char* name = NAMES[r.below(8)];
        std::memcpy(rec + 20, name, std::strlen(name));
        out.insert(out.end(), rec, rec + 32);
    }
}

inline void copied_noise(std::vector<uint8_t>& out, size_t size)
{
    Random r(5);
    const size_t start = out.size();
    for (size_t i = 0; i < size / 2; ++i)
        out.push_back(static_cast<uint8_t>(r.next() >> 56));
    while (out.size() < start + size) {
        const size_t n = std::min<size_t>(4096 + r.below(61440), start + size - out.size());
        const size_t back = std::min<size_t>(out.size() - start, 4096 + r.below((1 << 20) - 4096));
        const size_t from = out.size() - back;
        for (size_t i = 0; i < n; ++i)
            out.push_back(r.below(512) == 0 ? static_cast<uint8_t>(r.next() >> 56) : out[from + i]);
    }
}

// The corpus; throws when the licence texts are missing.
inline std::vector<uint8_t> make(const std::string& licences = "/usr/share/common-licenses")
{
    std::vector<uint8_t> out;
    out.reserve(SIZE);
    text(out, 4 * PART, licence_lines(licences));
    samples(out, PART);
    picture(out, PART);
    records(out, PART);
    copied_noise(out, PART);
    return out;
}

}  // namespace large_corpus
