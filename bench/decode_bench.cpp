// Decoding speed: unpack20 against zlib's inflate and libdeflate on the same
// unpacked bytes, both of those compressed at their highest level as raw
// deflate streams (no checksums on any side). Benchmarks are named
// <decoder>/<corpus> and report bytes_per_second of unpacked output per
// second of CPU time (the mean), fastest_MBps (the fastest iteration) and
// cycles_per_byte: the fastest iteration's CPU time per byte times the
// core's clock, which the benchmark measures first on a chain of dependent
// additions (no cycle counter needed).
//
// Corpora: the WAV of lz-wav.rar (LZ mode), the WAV of multimedia-wav.rar
// (audio mode), the entries of the game's own archive, each entry a stream
// of its own, and the 16 MiB corpus of large_corpus.h as packed by rar20 -m3.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/format/crc32.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "archive/format/rar20_format.h"
#include "archive/pack/pack_archive.h"
#include "archive/decode/unpack20.h"
#include "bench/large_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
    Bytes packed;     // RAR 2.0 packed bytes
    uint32_t size;    // unpacked size
    Bytes unpacked;
    Bytes zlib;       // raw deflate, zlib level 9
    Bytes libdeflate; // raw deflate, libdeflate level 12
};

struct Corpus {
    std::string name;
    std::vector<Stream> streams;
    size_t unpacked_bytes() const
    {
        size_t n = 0;
        for (const Stream& s : streams)
            n += s.size;
        return n;
    }
};

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "decode_bench: %s\n", why.c_str());
    std::exit(1);
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes zlib_compress(const Bytes& in)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("deflateInit2");
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        fail("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes libdeflate_compress(const Bytes& in)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    if (out.empty())
        fail("libdeflate_deflate_compress");
    return out;
}

// The compressed entries of an archive (stored ones are left out: there is
// nothing to decode), with what they unpack to.
std::vector<Stream> compressed_entries(const Bytes& archive_bytes, const char* only)
{
    std::vector<Stream> streams;
    MemArchive archive = open_archive(archive_bytes.data(), static_cast<uint32_t>(archive_bytes.size()));
    walk_archive(&archive, false, [&](const ReaderEntry& e, const Bytes&) {
        if (e.header.METHOD == METHOD_STORE || (only && e.name != only))
            return;
        const uint8_t* at = archive.data + archive.pos;  // the walk leaves pos on the packed data
        Stream s;
        s.packed.assign(at, at + e.header.PACK_SIZE);
        s.size = e.header.UNP_SIZE;
        streams.push_back(std::move(s));
    });
    MemArchive again = open_archive(archive_bytes.data(), static_cast<uint32_t>(archive_bytes.size()));
    size_t i = 0;
    walk_archive(&again, true, [&](const ReaderEntry& e, const Bytes& data) {
        if (e.header.METHOD == METHOD_STORE || (only && e.name != only))
            return;
        if (e.error != ArchiveError::NONE)
            fail(e.name + ": " + archive_error_text(e.error));
        streams[i++].unpacked = data;
    });
    for (Stream& s : streams) {
        s.zlib = zlib_compress(s.unpacked);
        s.libdeflate = libdeflate_compress(s.unpacked);
    }
    return streams;
}

std::vector<Corpus> load_corpora()
{
    std::vector<Corpus> corpora;
    const std::string testdata = QUINDORA_TESTDATA_DIR;
    corpora.push_back({"lz-wav", compressed_entries(read_file(testdata + "/lz-wav.rar"), "BoatModernEnglish.wav")});
    corpora.push_back(
        {"multimedia-wav", compressed_entries(read_file(testdata + "/multimedia-wav.rar"), "BoatModernEnglish.wav")});
    Corpus game{"game", compressed_entries(read_file(std::string(QUINDORA_SOURCE_DIR) + "/assets/quindora.rar"), nullptr)};
    if (!game.streams.empty())
        corpora.push_back(std::move(game));
    const PackResult large = pack_archive({{"large.bin", large_corpus::make()}}, PackOptions{3, false, false});
    if (!large.ok)
        fail("packing the large corpus: " + large.error);
    corpora.push_back({"large", compressed_entries(large.bytes, nullptr)});
    for (const Corpus& c : corpora)
        if (c.streams.empty())
            fail("corpus " + c.name + " has no compressed entry");
    return corpora;
}

// The core's clock in cycles per second of CPU time, from a chain of
// dependent additions (one cycle each on any core of this century); 0 where
// the chain is not written for the processor.
double core_hz()
{
    static const double hz = [] {
#if !defined(__x86_64__)
        return 0.0;
#else
        const auto cpu = [] {
            timespec t;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        };
        double best = 0;
        for (int round = 0; round < 5; ++round) {
            uint64_t x = 0;
            const uint64_t n = 20000000;
            const double t0 = cpu();
            for (uint64_t i = 0; i < n; ++i)
                asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
            best = std::max(best, 4.0 * static_cast<double>(n) / (cpu() - t0));
        }
        return best;
#endif
    }();
    return hz;
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times each iteration in CPU seconds (the benchmarks use manual time) and
// keeps the fastest.
struct IterationClock {
    benchmark::State& state;
    double start = 0;
    double fastest = 1e30;

    void begin() { start = cpu_seconds(); }
    void end()
    {
        const double t = cpu_seconds() - start;
        state.SetIterationTime(t);
        fastest = std::min(fastest, t);
    }
};

void report(benchmark::State& state, const Corpus& c, const IterationClock& clock)
{
    const double bytes = static_cast<double>(c.unpacked_bytes());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.unpacked_bytes()));
    state.counters["fastest_MBps"] = bytes / clock.fastest * 1e-6;
    // CPU seconds per byte times cycles per second, in the fastest iteration.
    if (core_hz() > 0)
        state.counters["cycles_per_byte"] = clock.fastest * core_hz() / bytes;
}

void bench_unpack20(benchmark::State& state, const Corpus* c)
{
    Bytes window(rar20::UNPACK_WINDOW_SIZE);
    std::vector<Bytes> out;
    for (const Stream& s : c->streams)
        out.emplace_back(s.size);
    IterationClock clock{state};
    for (auto _ : state) {
        clock.begin();
        for (size_t i = 0; i < c->streams.size(); ++i) {
            const Stream& s = c->streams[i];
            MemArchive archive = open_archive(s.packed.data(), static_cast<uint32_t>(s.packed.size()));
            begin_packed_input(&archive, static_cast<uint32_t>(s.packed.size()));
            uint32_t produced = 0;
            unpack20(window.data(), s.size, 0, out[i].data(), &produced);
            if (produced != s.size)
                state.SkipWithError("short output");
        }
        benchmark::ClobberMemory();
        clock.end();
    }
    for (size_t i = 0; i < c->streams.size(); ++i)
        if (out[i] != c->streams[i].unpacked)
            state.SkipWithError("wrong output");
    report(state, *c, clock);
}

void bench_zlib(benchmark::State& state, const Corpus* c)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        fail("inflateInit2");
    std::vector<Bytes> out;
    for (const Stream& s : c->streams)
        out.emplace_back(s.size);
    IterationClock clock{state};
    for (auto _ : state) {
        clock.begin();
        for (size_t i = 0; i < c->streams.size(); ++i) {
            const Stream& s = c->streams[i];
            inflateReset(&z);
            z.next_in = const_cast<uint8_t*>(s.zlib.data());
            z.avail_in = static_cast<uInt>(s.zlib.size());
            z.next_out = out[i].data();
            z.avail_out = static_cast<uInt>(out[i].size());
            if (inflate(&z, Z_FINISH) != Z_STREAM_END)
                state.SkipWithError("inflate failed");
        }
        benchmark::ClobberMemory();
        clock.end();
    }
    inflateEnd(&z);
    for (size_t i = 0; i < c->streams.size(); ++i)
        if (out[i] != c->streams[i].unpacked)
            state.SkipWithError("wrong output");
    report(state, *c, clock);
}

void bench_libdeflate(benchmark::State& state, const Corpus* c)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<Bytes> out;
    for (const Stream& s : c->streams)
        out.emplace_back(s.size);
    IterationClock clock{state};
    for (auto _ : state) {
        clock.begin();
        for (size_t i = 0; i < c->streams.size(); ++i) {
            const Stream& s = c->streams[i];
            if (libdeflate_deflate_decompress(d, s.libdeflate.data(), s.libdeflate.size(), out[i].data(),
                                              out[i].size(), nullptr) != LIBDEFLATE_SUCCESS)
                state.SkipWithError("libdeflate failed");
        }
        benchmark::ClobberMemory();
        clock.end();
    }
    libdeflate_free_decompressor(d);
    for (size_t i = 0; i < c->streams.size(); ++i)
        if (out[i] != c->streams[i].unpacked)
            state.SkipWithError("wrong output");
    report(state, *c, clock);
}

}  // namespace

int main(int argc, char** argv)
{
    static const std::vector<Corpus> corpora = load_corpora();
    for (const Corpus& c : corpora) {
        benchmark::RegisterBenchmark(("unpack20/" + c.name).c_str(), bench_unpack20, &c)->UseManualTime();
        benchmark::RegisterBenchmark(("zlib/" + c.name).c_str(), bench_zlib, &c)->UseManualTime();
        benchmark::RegisterBenchmark(("libdeflate/" + c.name).c_str(), bench_libdeflate, &c)->UseManualTime();
    }
    for (const Corpus& c : corpora) {
        size_t packed = 0, z = 0, ld = 0;
        for (const Stream& s : c.streams) {
            packed += s.packed.size();
            z += s.zlib.size();
            ld += s.libdeflate.size();
        }
        std::fprintf(stderr, "%s: %zu bytes in %zu stream(s); packed %zu, zlib %zu, libdeflate %zu\n",
                     c.name.c_str(), c.unpacked_bytes(), c.streams.size(), packed, z, ld);
    }
    std::fprintf(stderr, "core clock: %.2f GHz (dependent additions per CPU second)\n", core_hz() * 1e-9);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
