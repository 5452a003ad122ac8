// Peak memory (and time) of the rar20 commands that read archives, whatever
// the sizes: an entry of 2^31 - 7 bytes packed into 9 MB, a stored entry of
// 512 MiB, and /dev/zero, a "file" that never ends. Each command runs as a
// child process; peak_rss_MB is its peak resident set size (ru_maxrss).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

void fail(const std::string& what)
{
    std::fprintf(stderr, "rar20_memory_bench: %s\n", what.c_str());
    std::exit(1);
}

class Bits {
public:
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
    size_t used_ = 0;
};

void put16(Bytes& b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void set_head_crc(Bytes& b, size_t start, size_t end)
{
    const uLong crc = crc32(0, b.data() + start + 2, static_cast<uInt>(end - start - 2));
    b[start] = crc & 0xFF;
    b[start + 1] = (crc >> 8) & 0xFF;
}

// The marker, a main header and one file header, HEAD_CRCs filled in.
Bytes headers(const std::string& name, uint32_t pack_size, uint32_t unp_size, uint32_t file_crc, uint8_t method)
{
    Bytes b = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    put16(b, 0);
    b.push_back(0x73);
    put16(b, 0);
    put16(b, 13);
    put16(b, 0);
    put32(b, 0);
    set_head_crc(b, 7, 20);
    put16(b, 0);
    b.push_back(0x74);
    put16(b, 0x8000);
    put16(b, static_cast<uint32_t>(32 + name.size()));
    put32(b, pack_size);
    put32(b, unp_size);
    b.push_back(3);
    put32(b, file_crc);
    put32(b, 0x21210000);  // 1996-09-16
    b.push_back(20);
    b.push_back(method);
    put16(b, static_cast<uint32_t>(name.size()));
    put32(b, 0100644);
    b.insert(b.end(), name.begin(), name.end());
    set_head_crc(b, 20, b.size());
    return b;
}

uint32_t crc_of_zeros(uint64_t size)
{
    const Bytes chunk(1 << 20, 0);
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t left = size; left > 0;) {
        const uInt n = static_cast<uInt>(left < chunk.size() ? left : chunk.size());
        crc = crc32(crc, chunk.data(), n);
        left -= n;
    }
    return static_cast<uint32_t>(crc);
}

void write_file(const std::string& path, const Bytes& head, const Bytes& data, uint64_t zeros_after)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail("cannot write " + path);
    std::fwrite(head.data(), 1, head.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    const Bytes chunk(1 << 20, 0);
    for (uint64_t left = zeros_after; left > 0;) {
        const size_t n = static_cast<size_t>(left < chunk.size() ? left : chunk.size());
        std::fwrite(chunk.data(), 1, n, f);
        left -= n;
    }
    if (std::fclose(f) != 0)
        fail("cannot write " + path);
}

// 2^31 - 7 zero bytes: a table set in which every literal-table symbol has 9
// bits, every distance symbol 6 and every repeat-length symbol 5; a literal;
// one match of 258 bytes at distance 1; then "repeat the last match" again
// and again, 9 bits for 258 bytes.
void make_huge(const std::string& path)
{
    constexpr uint32_t repeats = 8323579;
    constexpr uint32_t size = 1 + 258u * (repeats + 1);  // 2^31 - 7
    Bits w;
    w.put(0, 2);  // LZ, fresh lengths
    for (int i = 0; i < 19; ++i)
        w.put(5, 4);  // every length-code symbol 5 bits: symbol s is s in 5 bits
    for (int i = 0; i < 298; ++i)
        w.put(9, 5);
    for (int i = 0; i < 48; ++i)
        w.put(6, 5);
    for (int i = 0; i < 28; ++i)
        w.put(5, 5);
    w.put(0, 9);               // literal 0
    w.put(270 + 27, 9);        // length class 27: 227 + 5 extra bits
    w.put(31, 5);              // ... 258
    w.put(0, 6);               // distance 1
    for (uint32_t i = 0; i < repeats; ++i)
        w.put(256, 9);
    const Bytes& packed = w.bytes();
    write_file(path, headers("huge.bin", static_cast<uint32_t>(packed.size()), size, crc_of_zeros(size), 0x33),
               packed, 0);
}

void make_stored(const std::string& path)
{
    constexpr uint32_t size = 512u << 20;
    write_file(path, headers("stored.bin", size, size, crc_of_zeros(size), 0x30), {}, size);
}

struct Inputs {
    std::string dir;
    std::string huge;
    std::string stored;

    Inputs()
    {
        char pattern[] = "/tmp/rar20-memory-XXXXXX";
        if (!::mkdtemp(pattern))
            fail("cannot make a temporary folder");
        dir = pattern;
        huge = dir + "/huge.rar";
        stored = dir + "/stored.rar";
        make_huge(huge);
        make_stored(stored);
    }
    ~Inputs() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const Inputs& inputs()
{
    static const Inputs in;
    return in;
}

// Runs rar20 with `args`, standard output to /dev/null; returns the child's
// peak resident set size in bytes.
long run_rar20(const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv = {const_cast<char*>(QUINDORA_RAR20)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        fail("rar20 failed");
    return usage.ru_maxrss * 1024L;
}

void bench_command(benchmark::State& state, const char* command, const std::string& archive)
{
    long peak = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {command, archive};
        if (std::string(command) == "x")
            args = {"x", "-o", archive, inputs().dir + "/out"};
        peak = std::max(peak, run_rar20(args));
        if (std::string(command) == "x")
            std::system(("rm -rf '" + inputs().dir + "/out'").c_str());
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / (1 << 20);
}

void register_all()
{
    for (const char* command : {"l", "t", "x", "p"}) {
        benchmark::RegisterBenchmark((std::string(command) + "/huge-2GiB").c_str(),
                                     [command](benchmark::State& s) { bench_command(s, command, inputs().huge); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string(command) + "/stored-512MiB").c_str(),
                                     [command](benchmark::State& s) { bench_command(s, command, inputs().stored); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("l/dev-zero", [](benchmark::State& s) { bench_command(s, "l", "/dev/zero"); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
