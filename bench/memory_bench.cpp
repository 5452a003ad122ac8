// Peak resident memory of `rar20 l`, `t`, `x`, `p` and `a`, each run as its
// own process and measured with wait4's rusage, with an entry of 2 GiB - 1
// bytes (the largest the format allows), packed and stored, among the inputs,
// and /dev/zero, a "file" that never ends, as an archive. The goal is that
// every command stays under 64 MiB whatever the sizes. Needs about 2.2 GB of
// free disk in the temporary folder (TMPDIR) for the extracted entry.
//
//   memory_bench [--benchmark_filter=...]
//
// Counters: peak_rss_MiB, under_64MiB (1 or 0), exit (the command's status),
// floor_MiB. Linux counts in a child's peak the memory it had from its parent
// at the fork, before it started rar20; the benchmark gives what it does not
// use back first, and floor_MiB is what it still held then, so a peak at the
// floor means rar20 itself stayed at or below it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t BIG_ENTRY = 0x7FFFFFFF;  // 2 GiB - 1
constexpr double GOAL_MIB = 64;

fs::path work;

struct Run {
    int status = -1;
    double peak_mib = 0;
    double floor_mib = 0;
    double seconds = 0;
};

// This process's resident memory now, in MiB.
double resident_mib()
{
    double mib = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        unsigned long resident = 0;
        if (std::fscanf(f, "%lu %lu", &pages, &resident) == 2)
            mib = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
        std::fclose(f);
    }
    return mib;
}

// Runs rar20 with `args` in the work folder, its output thrown away.
Run run_rar20(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string tool = QUINDORA_RAR20;
    argv.push_back(&tool[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    malloc_trim(0);
    Run r;
    r.floor_mib = resident_mib();
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (chdir(work.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    }
    timespec t1{};
    clock_gettime(CLOCK_MONOTONIC, &t1);
    r.seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    return r;
}

void measure(benchmark::State& state, const std::vector<std::string>& args)
{
    Run r;
    for (auto _ : state) {
        r = run_rar20(args);
        state.SetIterationTime(r.seconds);
    }
    state.counters["peak_rss_MiB"] = r.peak_mib;
    state.counters["under_64MiB"] = r.peak_mib < GOAL_MIB ? 1 : 0;
    state.counters["exit"] = r.status;
    state.counters["floor_MiB"] = r.floor_mib;
}

bool write_text(const char* name, const std::string& text, size_t size)
{
    FILE* t = std::fopen((work / name).c_str(), "wb");
    const size_t n = std::min(size, text.size());
    return t && std::fwrite(text.data(), 1, n, t) == n && std::fclose(t) == 0;
}

// Inputs: big.bin, 2 GiB - 1 bytes (mostly zeros, with stretches of text
// and noise every 64 MiB so that every mode of the packer has work);
// text.txt, 16 MiB of varied text; its first 3 MiB as part.txt, enough for
// the slowest levels to show their peak; and noise.bin, 3 MiB of noise, the
// most steps per byte.
bool make_inputs()
{
    std::string text;
    uint32_t seed = 1;
    while (text.size() < (16u << 20)) {
        seed = seed * 1664525u + 1013904223u;
        text += "entry " + std::to_string(text.size()) + ": the board has " + std::to_string(seed % 1000) +
                " cells and " + std::to_string((seed >> 12) % 64) + " pieces\n";
    }
    text.resize(16u << 20);
    if (!write_text("text.txt", text, text.size()) || !write_text("part.txt", text, 3u << 20))
        return false;
    const int fd = open((work / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(BIG_ENTRY)) != 0)
        return false;
    std::vector<uint8_t> noise(3u << 20);
    for (uint8_t& b : noise) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    const std::string noise_text(noise.begin(), noise.end());
    if (!write_text("noise.bin", noise_text, noise_text.size()))
        return false;
    noise.resize(1u << 20);
    bool ok = true;
    for (uint64_t at = 0; at + (3u << 20) < BIG_ENTRY && ok; at += 64u << 20) {
        ok = pwrite(fd, text.data(), 2u << 20, static_cast<off_t>(at)) == (2 << 20) &&
             pwrite(fd, noise.data(), noise.size(), static_cast<off_t>(at + (2u << 20))) ==
                 static_cast<ssize_t>(noise.size());
    }
    return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string pattern = (fs::temp_directory_path() / "rar20-memory-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    work = pattern;
    if (!make_inputs()) {
        std::fprintf(stderr, "memory_bench: cannot make the inputs in %s\n", work.c_str());
        fs::remove_all(work);
        return 1;
    }
    const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        {"a/-m3/2GiB+16MiB", {"a", "-m3", "--mtime=0", "big.rar", "big.bin", "text.txt"}},
        {"a/-m0/2GiB", {"a", "-m0", "--mtime=0", "stored.rar", "big.bin"}},
        {"a/-m5/3MiB", {"a", "-m5", "--mtime=0", "m5.rar", "part.txt"}},
        {"a/-m3-mm-s/3MiB+3MiB", {"a", "-m3", "-mm", "-s", "--mtime=0", "mm.rar", "part.txt", "part.txt"}},
        {"a/-m5-mm-s/3MiB+3MiB-noise", {"a", "-m5", "-mm", "-s", "--mtime=0", "m5mm.rar", "part.txt", "noise.bin"}},
        {"l/2GiB", {"l", "big.rar"}},
        {"t/2GiB", {"t", "big.rar"}},
        {"x/2GiB", {"x", "big.rar", "out"}},
        {"p/2GiB", {"p", "big.rar"}},
        {"t/stored-2GiB", {"t", "stored.rar"}},
        {"p/stored-2GiB", {"p", "stored.rar"}},
        {"l/dev-zero", {"l", "/dev/zero"}},
    };
    for (const auto& r : runs) {
        const std::vector<std::string> args = r.second;
        benchmark::RegisterBenchmark(r.first, [args](benchmark::State& s) { measure(s, args); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(work);
    return 0;
}
