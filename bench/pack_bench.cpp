// Packed size and speed of `rar20 a` per level, on the WAV of the shared
// test archives and on the game's pictures, beside gzip -9 and xz -9 on the
// same bytes and the original archiver's sizes for the WAV.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "archive/extract.h"
#include "archive/mem_archive.h"
#include "archive/pack/pack_archive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The original archiver's sizes for the WAV (lz-wav.rar, multimedia-wav.rar).
constexpr double ORIGINAL_LZ = 42551;
constexpr double ORIGINAL_MULTIMEDIA = 27902;

Bytes read_all(const std::string& path)
{
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

std::vector<PackEntry> wav_entries()
{
    std::vector<PackEntry> out;
    Bytes archive = read_all(std::string(QUINDORA_TESTDATA_DIR) + "/lz-wav.rar");
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    walk_archive(&a, true, [&](const WalkEntry& w) {
        if (w.data && std::string(w.name) == "BoatModernEnglish.wav")
            out.push_back({w.name, Bytes(w.data, w.data + w.size)});
    });
    return out;
}

std::vector<PackEntry> picture_entries()
{
    const std::string dir = std::string(QUINDORA_SOURCE_DIR) + "/assets/pictures";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bmp") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<PackEntry> out;
    for (const std::string& n : names)
        out.push_back({n, read_all(dir + "/" + n)});
    return out;
}

uint64_t total_size(const std::vector<PackEntry>& entries)
{
    uint64_t n = 0;
    for (const PackEntry& e : entries)
        n += e.data.size();
    return n;
}

// Size of the output of an external compressor over each entry on its own.
double external_size(const std::vector<PackEntry>& entries, const char* command)
{
    double sum = 0;
    for (const PackEntry& e : entries) {
        char path[] = "/tmp/pack_bench_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return 0;
        FILE* f = fdopen(fd, "wb");
        std::fwrite(e.data.data(), 1, e.data.size(), f);
        std::fclose(f);
        const std::string cmd = std::string(command) + " < " + path + " | wc -c";
        double n = 0;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%lf", &n) != 1)
                n = 0;
            pclose(p);
        }
        std::remove(path);
        sum += n;
    }
    return sum;
}

struct Corpus {
    const char* name;
    std::vector<PackEntry> entries;
    double gzip9;
    double xz9;
};

Corpus& corpus(int which)
{
    static Corpus all[2] = {{"wav", wav_entries(), 0, 0}, {"pictures", picture_entries(), 0, 0}};
    Corpus& c = all[which];
    if (c.gzip9 == 0 && !c.entries.empty()) {
        c.gzip9 = external_size(c.entries, "gzip -9 -c -n");
        c.xz9 = external_size(c.entries, "xz -9 -c");
    }
    return c;
}

// Packed bytes of the entries' data alone, headers left out.
double packed_data_size(const std::vector<PackEntry>& entries, const PackResult& r)
{
    double headers = 7 + 13;
    for (const PackEntry& e : entries)
        headers += 32 + e.name.size();
    return static_cast<double>(r.bytes.size()) - headers;
}

void BM_pack(benchmark::State& state)
{
    Corpus& c = corpus(static_cast<int>(state.range(0)));
    if (c.entries.empty()) {
        state.SkipWithError("input not found");
        return;
    }
    const PackOptions options{static_cast<int>(state.range(1)), state.range(2) != 0, state.range(3) != 0};
    PackResult r;
    for (auto _ : state) {
        r = pack_archive(c.entries, options);
        benchmark::DoNotOptimize(r.bytes.data());
    }
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const double size = packed_data_size(c.entries, r);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(c.entries)));
    state.SetLabel(std::string(c.name) + " -m" + std::to_string(options.level) +
                   (options.multimedia ? " -mm" : "") + (options.solid ? " -s" : ""));
    state.counters["input"] = static_cast<double>(total_size(c.entries));
    state.counters["packed"] = size;
    state.counters["gzip-9"] = c.gzip9;
    state.counters["xz-9"] = c.xz9;
    if (state.range(0) == 0)
        state.counters["original"] = options.multimedia ? ORIGINAL_MULTIMEDIA : ORIGINAL_LZ;
}

void levels(benchmark::internal::Benchmark* b)
{
    for (int level = 0; level <= 5; ++level)
        b->Args({0, level, 0, 0});
    for (int level = 1; level <= 5; ++level)
        b->Args({0, level, 1, 0});
    for (int level = 0; level <= 5; ++level)
        b->Args({1, level, 0, 0});
    for (int level : {3, 5})
        b->Args({1, level, 0, 1});
}

}  // namespace

BENCHMARK(BM_pack)->Apply(levels)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
