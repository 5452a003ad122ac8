// Size, packing speed and unpacking speed per corpus, in one run: rar20 at
// every level (and with -mm on the WAV) beside gzip -6, gzip -9 and xz -6,
// the gzip output also unpacked with zlib's and libdeflate's decoders.
//
// Corpora: the WAV of the shared test archives, the game's 25 pictures (an
// entry, or a gzip/xz stream, each), the 16 MiB corpus of large_corpus.h,
// 48 MiB of files every Debian machine has (mixed_entries) and 64 MiB of
// seeded random bytes. Speeds are bytes of the corpus per second of CPU
// time: the benchmark's own for rar20, zlib and libdeflate (in process),
// the tools' own for gzip and xz (whole commands, one per corpus). rar20's
// unpacking is extraction with its CRC checks, as gzip's and xz's are.
// Benchmarks are named <pack|unpack>/<corpus>/<method>; at the end the
// results come again as one Markdown table.
//
// Then whole commands, as a user runs them, each a separate process started
// without a shell (as hyperfine -N does) on as many of the benchmark's
// cores as it has threads (one unless it names more), timed by their wall
// time (and CPU time, user and system), the median of three runs or more:
// `rar20 a`
// beside gzip, pigz, xz and zstd on one thread on the pictures joined in
// one file, the WAV 30 times over, the mixed corpus and the random bytes;
// beside tar with each of them on 300 text files of 2 KiB and 2,000 tiny
// ones (64 to 1,023 bytes), cut from the large corpus's licence texts; and
// on the mixed corpus cut into 200 pieces, packed (non-solid), tested and
// extracted at 1, 2, 4 and every thread (-mtN), beside pigz, zstd and xz on
// as many, and tar extracting the pieces from its archive with zstd or pigz
// (whose unpacking is one stream, on one core).
// They are named command/<input>/<command>, and come last as a table of
// milliseconds.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <libdeflate.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/read/reader.h"
#include "archive/lookup/mem_archive.h"
#include "archive/pack/pack_archive.h"
#include "bench/large_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "pack_bench: %s\n", why.c_str());
    std::exit(1);
}

Bytes read_all(const std::string& path)
{
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        fail("cannot read " + path);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

void write_all(const std::string& path, const Bytes& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size())
        fail("cannot write " + path);
    std::fclose(f);
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- corpora ------------------------------------------------------------------

struct Corpus {
    std::string name;
    std::vector<PackEntry> entries;
    std::vector<std::string> files;  // the entries as files, for gzip and xz
    size_t bytes = 0;
};

std::vector<PackEntry> wav_entries()
{
    std::vector<PackEntry> out;
    Bytes archive = read_all(std::string(QUINDORA_TESTDATA_DIR) + "/lz-wav.rar");
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    walk_archive(&a, true, [&](const ReaderEntry& e, const Bytes& data) {
        if (e.error == ArchiveError::NONE && e.name == "BoatModernEnglish.wav")
            out.push_back({e.name, data});
    });
    if (out.empty())
        fail("the WAV of lz-wav.rar did not extract");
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
    if (out.empty())
        fail("no pictures in " + dir);
    return out;
}

std::string temp_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char path[] = "/tmp/pack_bench_XXXXXX";
        if (!mkdtemp(path))
            fail("cannot make a temporary folder");
        dir = path;
    }
    return dir;
}

Corpus make_corpus(const std::string& name, std::vector<PackEntry> entries)
{
    Corpus c{name, std::move(entries), {}, 0};
    for (size_t i = 0; i < c.entries.size(); ++i) {
        c.bytes += c.entries[i].data.size();
        c.files.push_back(temp_dir() + "/" + name + "." + std::to_string(i));
        write_all(c.files.back(), c.entries[i].data);
    }
    return c;
}

// 48 MiB of what a disk holds, from files every Debian machine has: up to
// 16 MiB of text (the licences of /usr/share/common-licenses, then the
// copyright files of /usr/share/doc/*, by name), the WAV, and programs of
// /usr/bin (ELF files of at most 8 MiB, by name) for the rest. An entry
// per file; the programs' names are their own, so the corpus is the same
// on machines with the same packages.
constexpr size_t MIXED_SIZE = size_t{48} << 20;
constexpr size_t MIXED_TEXT = size_t{16} << 20;

std::vector<PackEntry> mixed_entries()
{
    std::vector<PackEntry> out;
    size_t total = 0;
    const auto add = [&](const std::string& name, const std::string& path, size_t limit) {
        if (total >= limit)
            return;
        Bytes b = read_all(path);
        if (b.empty())
            return;
        b.resize(std::min(b.size(), limit - total));
        total += b.size();
        out.push_back({name, std::move(b)});
    };
    for (const std::string& n : large_corpus::regular_files("/usr/share/common-licenses"))
        add("licences/" + n, "/usr/share/common-licenses/" + n, MIXED_TEXT);
    std::vector<std::string> docs;
    if (DIR* d = opendir("/usr/share/doc")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && access(("/usr/share/doc/" + std::string(e->d_name) + "/copyright").c_str(), R_OK) == 0)
                docs.push_back(e->d_name);
        closedir(d);
    }
    std::sort(docs.begin(), docs.end());
    for (const std::string& n : docs)
        add("copyright/" + n, "/usr/share/doc/" + n + "/copyright", MIXED_TEXT);
    for (const PackEntry& w : wav_entries()) {
        out.push_back(w);
        total += w.data.size();
    }
    for (const std::string& n : large_corpus::regular_files("/usr/bin")) {
        const std::string path = "/usr/bin/" + n;
        struct stat st;
        char magic[4] = {};
        FILE* f = std::fopen(path.c_str(), "rb");
        const bool elf = f && std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
        if (f)
            std::fclose(f);
        if (elf && stat(path.c_str(), &st) == 0 && st.st_size <= (8 << 20))
            add("bin/" + n, path, MIXED_SIZE);
    }
    if (total < MIXED_SIZE)
        fail("too few programs in /usr/bin for the mixed corpus");
    return out;
}

// 64 MiB of seeded random bytes: nothing to find.
Bytes random_bytes(size_t size)
{
    large_corpus::Random r(7);
    Bytes b(size);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t v = r.next();
        std::memcpy(b.data() + i, &v, std::min<size_t>(8, size - i));
    }
    return b;
}

enum { WAV, PICTURES, LARGE, MIXED, RANDOM };

std::vector<Corpus>& corpora()
{
    static std::vector<Corpus> all = [] {
        std::vector<Corpus> c;
        c.push_back(make_corpus("wav", wav_entries()));
        c.push_back(make_corpus("pictures", picture_entries()));
        c.push_back(make_corpus("large", {{"large.bin", large_corpus::make()}}));
        c.push_back(make_corpus("mixed", mixed_entries()));
        c.push_back(make_corpus("random", {{"random.bin", random_bytes(size_t{64} << 20)}}));
        return c;
    }();
    return all;
}

// ---- results --------------------------------------------------------------------

struct Result {
    double size = 0;
    double pack = 0;    // bytes per second
    double unpack = 0;  // rar20, xz: the tool's own decoder; gzip: zlib
    double libdeflate = 0;
};
std::map<std::string, std::map<std::string, Result>> results;  // corpus, method
std::vector<std::string> method_order;

Result& result(const Corpus& c, const std::string& method)
{
    if (std::find(method_order.begin(), method_order.end(), method) == method_order.end())
        method_order.push_back(method);
    return results[c.name][method];
}

// Runs the loop, each iteration timed by `timed` (seconds), and reports the
// corpus's bytes per second of the fastest iteration.
template <typename F>
double run(benchmark::State& state, const Corpus& c, F&& timed)
{
    double best = 1e30;
    for (auto _ : state) {
        const double t = timed();
        state.SetIterationTime(t);
        best = std::min(best, t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    return static_cast<double>(c.bytes) / best;
}

// ---- rar20 ----------------------------------------------------------------------

struct Rar20Method {
    int level;
    bool multimedia;
    std::string name() const { return "rar20 -m" + std::to_string(level) + (multimedia ? " -mm" : ""); }
};

Bytes pack_rar20(const Corpus& c, const Rar20Method& m)
{
    PackResult r = pack_archive(c.entries, PackOptions{m.level, m.multimedia, false});
    if (!r.ok)
        fail(c.name + ": " + r.error);
    return r.bytes;
}

// The archive of each corpus and method, kept from its packing benchmark for
// the unpacking one (the slow levels take a minute on the large corpus).
std::map<std::string, Bytes> archives;

const Bytes& archive_of(const Corpus& c, const Rar20Method& m)
{
    Bytes& a = archives[c.name + "/" + m.name()];
    if (a.empty())
        a = pack_rar20(c, m);
    return a;
}

void bench_rar20_pack(benchmark::State& state, const Corpus* c, Rar20Method m)
{
    Bytes archive;
    const double speed = run(state, *c, [&] {
        const double t0 = cpu_seconds();
        archive = pack_rar20(*c, m);
        return cpu_seconds() - t0;
    });
    archives[c->name + "/" + m.name()] = archive;
    Result& r = result(*c, m.name());
    r.size = static_cast<double>(archive.size());
    r.pack = speed;
    state.counters["size"] = r.size;
}

void bench_rar20_unpack(benchmark::State& state, const Corpus* c, Rar20Method m)
{
    const Bytes& archive = archive_of(*c, m);
    const double speed = run(state, *c, [&] {
        size_t good = 0;
        const double t0 = cpu_seconds();
        MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
        walk_archive(&a, true, [&](const ReaderEntry& e, const Bytes& data) {
            if (e.error == ArchiveError::NONE)
                good += data.size();
        });
        const double t = cpu_seconds() - t0;
        if (good != c->bytes)
            state.SkipWithError("the archive did not extract");
        return t;
    });
    result(*c, m.name()).unpack = speed;
}

// ---- gzip and xz ----------------------------------------------------------------

// A command as hyperfine -N runs one: the program itself, no shell, in
// `dir` when set, its standard output into `out` when set.
struct Command {
    std::vector<std::string> argv;
    std::string dir;
    std::string out;
    unsigned width = 0;  // cores it may run on, the first of the benchmark's own; 0: all of them
    std::string fresh = {};  // a folder made empty before each run, for what it extracts
};

// The cores the benchmark was given, as it started.
const cpu_set_t& own_cores()
{
    static const cpu_set_t set = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        if (sched_getaffinity(0, sizeof s, &s) != 0)
            fail("cannot read the benchmark's cores");
        return s;
    }();
    return set;
}

// The first `width` of them.
cpu_set_t first_cores(unsigned width)
{
    cpu_set_t s;
    CPU_ZERO(&s);
    unsigned taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < width; ++c)
        if (CPU_ISSET(c, &own_cores())) {
            CPU_SET(c, &s);
            ++taken;
        }
    return s;
}

struct Timing {
    bool ok = false;
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of CPU time, user and system, of the process and its children
};

double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the command, timing it from its start to its end. posix_spawn, as a
// fork would leave the child a copy of this process's large address space
// to tear down at its exec, on its own CPU time.
Timing run_command(const Command& c)
{
    if (!c.fresh.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(c.fresh, ec);
        if (mkdir(c.fresh.c_str(), 0700) != 0)
            fail("cannot make " + c.fresh);
    }
    std::vector<char*> argv;
    for (const std::string& a : c.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!c.dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, c.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, c.out.empty() ? "/dev/null" : c.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The child takes its cores from this process as it is made.
    if (c.width) {
        const cpu_set_t narrow = first_cores(c.width);
        sched_setaffinity(0, sizeof narrow, &narrow);
    }
    const double t0 = now_seconds();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (c.width)
        sched_setaffinity(0, sizeof(cpu_set_t), &own_cores());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage ru{};
    Timing t;
    t.ok = spawned == 0 && wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    t.wall = now_seconds() - t0;
    const auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + v.tv_usec * 1e-6; };
    t.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    return t;
}

// Runs the command; returns the CPU time its process took.
double command_seconds(const Command& c)
{
    const Timing t = run_command(c);
    if (!t.ok)
        fail("command failed: " + c.argv[0]);
    return t.cpu;
}

// "gzip -6" and the like as words.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> w;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            w.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return w;
}

// The tool's output of a corpus: one compressed stream per entry, one after another.
std::string packed_path(const Corpus& c, const std::string& tool)
{
    return temp_dir() + "/" + c.name + "." + tool;
}

// The command that packs the corpus with one of the tools.
Command pack_command(const Corpus& c, const std::string& method)
{
    Command cmd{words(method), "", packed_path(c, method)};
    if (method[0] == 'g')
        cmd.argv.push_back("-n");  // gzip: no names nor times
    cmd.argv.push_back("-c");
    cmd.argv.insert(cmd.argv.end(), c.files.begin(), c.files.end());
    return cmd;
}

// The tool's output, made now unless its packing benchmark ran.
Bytes packed_by(const Corpus& c, const std::string& method)
{
    if (access(packed_path(c, method).c_str(), R_OK) != 0)
        command_seconds(pack_command(c, method));
    return read_all(packed_path(c, method));
}

void bench_tool_pack(benchmark::State& state, const Corpus* c, std::string method)
{
    const std::string out = packed_path(*c, method);
    const double speed = run(state, *c, [&] { return command_seconds(pack_command(*c, method)); });
    Result& r = result(*c, method);
    r.size = static_cast<double>(read_all(out).size());
    r.pack = speed;
    state.counters["size"] = r.size;
}

void bench_xz_unpack(benchmark::State& state, const Corpus* c)
{
    packed_by(*c, "xz -6");
    const std::string in = packed_path(*c, "xz -6");
    const double speed = run(state, *c, [&] { return command_seconds({{"xz", "-d", "-c", in}, "", "/dev/null"}); });
    result(*c, "xz -6").unpack = speed;
}

void bench_zlib_unpack(benchmark::State& state, const Corpus* c, std::string method)
{
    const Bytes packed = packed_by(*c, method);
    Bytes out(c->bytes);
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        fail("inflateInit2");
    const double speed = run(state, *c, [&] {
        const double t0 = cpu_seconds();
        z.next_in = const_cast<uint8_t*>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // One gzip member per entry.
        while (z.avail_in > 0) {
            inflateReset(&z);
            if (inflate(&z, Z_FINISH) != Z_STREAM_END)
                state.SkipWithError("inflate failed");
        }
        return cpu_seconds() - t0;
    });
    inflateEnd(&z);
    if (z.total_out == 0)
        state.SkipWithError("nothing inflated");
    result(*c, method).unpack = speed;
}

void bench_libdeflate_unpack(benchmark::State& state, const Corpus* c, std::string method)
{
    const Bytes packed = packed_by(*c, method);
    Bytes out(c->bytes);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const double speed = run(state, *c, [&] {
        const double t0 = cpu_seconds();
        size_t in_at = 0;
        size_t out_at = 0;
        while (in_at < packed.size()) {
            size_t used = 0;
            size_t made = 0;
            if (libdeflate_gzip_decompress_ex(d, packed.data() + in_at, packed.size() - in_at, out.data() + out_at,
                                              out.size() - out_at, &used, &made) != LIBDEFLATE_SUCCESS) {
                state.SkipWithError("libdeflate failed");
                break;
            }
            in_at += used;
            out_at += made;
        }
        const double t = cpu_seconds() - t0;
        if (out_at != c->bytes)
            state.SkipWithError("libdeflate gave the wrong size");
        return t;
    });
    libdeflate_free_decompressor(d);
    result(*c, method).libdeflate = speed;
}

// ---- whole commands --------------------------------------------------------------

struct CommandInput {
    std::string name;
    std::vector<std::string> files;
    size_t bytes = 0;
    std::vector<std::string> commands;
};

// The input as files in a folder of its own: `data` cut into pieces of the
// sizes `piece` gives, in turn, until it runs out.
template <typename Piece>
CommandInput cut_input(const std::string& name, const Bytes& data, Piece&& piece,
                           std::vector<std::string> commands)
{
    CommandInput in{name, {}, data.size(), std::move(commands)};
    const std::string dir = temp_dir() + "/" + name;
    if (mkdir(dir.c_str(), 0700) != 0)
        fail("cannot make " + dir);
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        const size_t n = std::min(data.size() - at, piece());
        in.files.push_back(dir + "/" + std::to_string(10000 + i) + ".dat");
        write_all(in.files.back(), Bytes(data.begin() + at, data.begin() + at + n));
        at += n;
    }
    return in;
}

CommandInput command_input(const std::string& name, const Bytes& data, size_t piece, std::vector<std::string> commands)
{
    return cut_input(name, data, [piece] { return piece; }, std::move(commands));
}

// The input as the corpus's own files.
CommandInput corpus_input(const std::string& name, const Corpus& c, std::vector<std::string> commands)
{
    CommandInput in{name, {}, c.bytes, std::move(commands)};
    const std::string dir = temp_dir() + "/" + name;
    if (mkdir(dir.c_str(), 0700) != 0)
        fail("cannot make " + dir);
    for (size_t i = 0; i < c.entries.size(); ++i) {
        in.files.push_back(dir + "/" + std::to_string(10000 + i) + ".dat");
        write_all(in.files.back(), c.entries[i].data);
    }
    return in;
}

// The cores this process may run on (taskset narrows them).
unsigned cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

// The thread counts of the parallel runs: 1, 2, 4 and every core.
std::vector<unsigned> thread_counts()
{
    std::vector<unsigned> k;
    for (unsigned t : {1u, 2u, 4u, cores()})
        if (t <= cores() && std::find(k.begin(), k.end(), t) == k.end())
            k.push_back(t);
    return k;
}

// Single-threaded, each on the same input: rar20 beside gzip, pigz, xz and zstd.
const std::vector<std::string> ONE_THREAD = {"rar20 a -m3", "gzip -6", "gzip -9", "pigz -6 -p 1", "xz -6 -T 1",
                                             "zstd -3 -T1"};

std::vector<CommandInput>& command_inputs()
{
    static std::vector<CommandInput> all = [] {
        std::vector<CommandInput> c;
        Bytes pictures;
        for (const PackEntry& e : corpora()[PICTURES].entries)
            pictures.insert(pictures.end(), e.data.begin(), e.data.end());
        std::vector<std::string> with_m5 = ONE_THREAD;
        with_m5.insert(with_m5.begin() + 1, "rar20 a -m5");
        c.push_back(command_input("pictures-joined", pictures, pictures.size(), with_m5));
        Bytes wav;
        for (int i = 0; i < 30; ++i)
            wav.insert(wav.end(), corpora()[WAV].entries[0].data.begin(), corpora()[WAV].entries[0].data.end());
        c.push_back(command_input("wav-x30", wav, wav.size(), with_m5));
        c.push_back(corpus_input("mixed", corpora()[MIXED], ONE_THREAD));
        std::vector<std::string> random = ONE_THREAD;
        random.insert(random.begin(), "rar20 a -m0");
        c.push_back(command_input("random", corpora()[RANDOM].entries[0].data, corpora()[RANDOM].bytes, random));
        // Many small files: packed into one archive, or tar's with each tool.
        const std::vector<std::string> tarred = {"rar20 a -m3", "tar -czf", "tar -I pigz -cf", "tar -I xz -cf",
                                                 "tar -I zstd -cf"};
        const Bytes& large = corpora()[LARGE].entries[0].data;
        c.push_back(command_input("text-300", Bytes(large.begin(), large.begin() + 300 * 2048), 2048, tarred));
        large_corpus::Random sizes(9);
        Bytes tiny_text;
        std::vector<size_t> tiny_sizes;
        size_t tiny_bytes = 0;
        for (int i = 0; i < 2000; ++i) {
            tiny_sizes.push_back(64 + sizes.below(960));  // 64 to 1,023 bytes
            tiny_bytes += tiny_sizes.back();
        }
        tiny_text.assign(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(tiny_bytes));
        size_t next = 0;
        c.push_back(cut_input("tiny-2000", tiny_text, [&] { return tiny_sizes[next++]; }, tarred));
        // Parallel: 200 pieces of the mixed corpus, non-solid, at 1, 2, 4
        // and every core; then tested (and gzip's and zstd's unpacked).
        Bytes mixed;
        for (const PackEntry& e : corpora()[MIXED].entries)
            mixed.insert(mixed.end(), e.data.begin(), e.data.end());
        std::vector<std::string> parallel = {"rar20 a -m3", "gzip -6"};
        for (unsigned k : thread_counts()) {
            const std::string n = std::to_string(k);
            for (const std::string& cmd : {"rar20 a -m3 -mt" + n, "pigz -6 -p " + n, "zstd -3 -T" + n, "xz -6 -T " + n})
                parallel.push_back(cmd);
        }
        parallel.push_back("rar20 t");
        for (unsigned k : thread_counts())
            parallel.push_back("rar20 t -mt" + std::to_string(k));
        parallel.push_back("gzip -dc");
        parallel.push_back("zstd -dc");
        // Extracted: the pieces as files again.
        parallel.push_back("tar -I zstd -cf");
        parallel.push_back("tar -I pigz -cf");
        parallel.push_back("rar20 x");
        for (unsigned k : thread_counts())
            parallel.push_back("rar20 x -mt" + std::to_string(k));
        parallel.push_back("tar -I zstd -xf");
        parallel.push_back("tar -I pigz -xf");
        c.push_back(command_input("pieces-200", mixed, (mixed.size() + 199) / 200, parallel));
        return c;
    }();
    return all;
}

// The threads a command is given ("-mt4", "-p 4", "-T4", "-T 4"; one when
// it names none), and so the cores it runs on.
unsigned threads_of(const std::string& command)
{
    const std::vector<std::string> w = words(command);
    for (size_t i = 0; i < w.size(); ++i) {
        std::string n;
        if (w[i].rfind("-mt", 0) == 0)
            n = w[i].substr(3);
        else if (w[i].rfind("-T", 0) == 0)
            n = w[i].size() > 2 ? w[i].substr(2) : (i + 1 < w.size() ? w[i + 1] : "");
        else if (w[i] == "-p" && i + 1 < w.size())
            n = w[i + 1];
        if (!n.empty())
            return static_cast<unsigned>(std::max(1, std::atoi(n.c_str())));
    }
    return 1;
}

// What a command writes: its archive or stream, in the benchmark's folder.
std::string command_out(const CommandInput& in, const std::string& command)
{
    std::string tag;
    for (char ch : command)
        tag += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return temp_dir() + "/" + in.name + "." + tag;
}

// `command` on the input, run in the input's folder. Unpacking reads what
// the first packing command of that tool wrote ("rar20 a -m3", "gzip -6",
// "zstd -3 -T1").
Command input_command(const CommandInput& in, const std::string& command)
{
    std::vector<std::string> names;
    for (const std::string& f : in.files)
        names.push_back(f.substr(f.rfind('/') + 1));
    std::vector<std::string> w = words(command);
    Command c{{}, temp_dir() + "/" + in.name, "", threads_of(command)};
    if (w[0] == "rar20" && w[1] == "t") {
        c.argv = {QUINDORA_RAR20, "t"};
        c.argv.insert(c.argv.end(), w.begin() + 2, w.end());
        c.argv.push_back(command_out(in, "rar20 a -m3"));
        return c;
    }
    if (w[0] == "rar20" && w[1] == "x") {
        c.fresh = command_out(in, command) + ".d";
        c.argv = {QUINDORA_RAR20, "x"};
        c.argv.insert(c.argv.end(), w.begin() + 2, w.end());
        c.argv.insert(c.argv.end(), {command_out(in, "rar20 a -m3"), c.fresh});
        return c;
    }
    if (w[0] == "tar" && w.back() == "-xf") {
        c.fresh = command_out(in, command) + ".d";
        c.argv = {"tar", "-I", w[2], "-xf", command_out(in, "tar -I " + w[2] + " -cf"), "-C", c.fresh};
        return c;
    }
    if (w.size() == 2 && w[1] == "-dc") {
        c.argv = {w[0], "-dc", command_out(in, w[0] == "gzip" ? "gzip -6" : "zstd -3 -T1")};
        return c;
    }
    if (w[0] == "rar20") {
        // "rar20 a -m3 -mt2": the built rar20, a, -o (replace the last run's), the options
        c.argv = {QUINDORA_RAR20, w[1], "-o"};
        c.argv.insert(c.argv.end(), w.begin() + 2, w.end());
        c.argv.push_back(command_out(in, command));
    } else if (w[0] == "tar") {
        c.argv = w;
        c.argv.push_back(command_out(in, command));
    } else {
        c.argv = w;
        if (w[0] == "gzip" || w[0] == "pigz")
            c.argv.push_back("-n");  // no names nor times
        c.argv.push_back("-c");
        c.out = command_out(in, command);
    }
    c.argv.insert(c.argv.end(), names.begin(), names.end());
    return c;
}

struct CommandResult {
    double wall_ms = 0;  // the median run's
    double cpu_ms = 0;
    double size = 0;     // of what it wrote; 0 for unpacking
};
std::map<std::string, std::map<std::string, CommandResult>> command_results;  // input, command

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Three runs at least, and as many more as fit in half a second; the
// medians of their wall and CPU times.
void bench_command(benchmark::State& state, const CommandInput* in, std::string command)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    const Command cmd = input_command(*in, command);
    for (auto _ : state) {
        double spent = 0;
        while (wall.size() < 3 || (spent < 0.5 && wall.size() < 30)) {
            const Timing t = run_command(cmd);
            if (!t.ok) {
                state.SkipWithError(("failed: " + command).c_str());
                return;
            }
            wall.push_back(t.wall);
            cpu.push_back(t.cpu);
            spent += t.wall;
        }
        state.SetIterationTime(median(wall));
    }
    CommandResult& r = command_results[in->name][command];
    r.wall_ms = median(wall) * 1e3;
    r.cpu_ms = median(cpu) * 1e3;
    const std::string out = command_out(*in, command);
    struct stat st;
    const bool unpacks = command.find(" t") != std::string::npos || command.find("-dc") != std::string::npos ||
                         command.find(" x") != std::string::npos || command.find("-xf") != std::string::npos;
    if (!unpacks && stat(out.c_str(), &st) == 0)
        r.size = static_cast<double>(st.st_size);
    state.counters["wall_ms"] = r.wall_ms;
    state.counters["cpu_ms"] = r.cpu_ms;
    if (r.size)
        state.counters["size"] = r.size;
}

void register_commands()
{
    for (const CommandInput& in : command_inputs())
        for (const std::string& command : in.commands)
            benchmark::RegisterBenchmark(("command/" + in.name + "/" + command).c_str(), bench_command, &in, command)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
}

// A row per command: its median wall and CPU time, the size of what it
// wrote, and its wall time against the input's reference (gzip -6, or
// tar -czf for many small files; for rar20 with threads, rar20 on one).
void print_command_table()
{
    if (command_results.empty())
        return;
    std::printf("\n| input | bytes | files | command | wall ms | CPU ms | size | ratio | wall ÷ reference |\n");
    std::printf("|---|---:|---:|---|---:|---:|---:|---:|---|\n");
    for (const CommandInput& in : command_inputs()) {
        const auto found = command_results.find(in.name);
        if (found == command_results.end())
            continue;
        const auto& rs = found->second;
        const auto wall_of = [&](const std::string& c) {
            const auto r = rs.find(c);
            return r == rs.end() ? 0.0 : r->second.wall_ms;
        };
        for (const std::string& c : in.commands) {
            const auto r = rs.find(c);
            if (r == rs.end())
                continue;
            std::string ref = in.name == "text-300" || in.name == "tiny-2000" ? "tar -czf" : "gzip -6";
            if (c.rfind("rar20 a -m3 -mt", 0) == 0)
                ref = "rar20 a -m3";
            else if (c.rfind("rar20 t -mt", 0) == 0)
                ref = "rar20 t";
            else if (c.rfind("rar20 x -mt", 0) == 0 || c.find(" -xf") != std::string::npos)
                ref = "rar20 x";
            char versus[64] = "";
            if (c != ref && wall_of(ref) > 0)
                std::snprintf(versus, sizeof versus, "%.2f× `%s`", r->second.wall_ms / wall_of(ref), ref.c_str());
            char size[32] = "";
            char ratio[32] = "";
            if (r->second.size) {
                std::snprintf(size, sizeof size, "%.0f", r->second.size);
                std::snprintf(ratio, sizeof ratio, "%.2f%%", 100.0 * r->second.size / static_cast<double>(in.bytes));
            }
            std::printf("| %s | %zu | %zu | `%s` | %.1f | %.1f | %s | %s | %s |\n", in.name.c_str(), in.bytes,
                        in.files.size(), c.c_str(), r->second.wall_ms, r->second.cpu_ms, size, ratio, versus);
        }
    }
}

void remove_command_files()
{
    for (const CommandInput& in : command_inputs()) {
        for (const std::string& f : in.files)
            std::remove(f.c_str());
        rmdir((temp_dir() + "/" + in.name).c_str());
        for (const std::string& c : in.commands) {
            std::remove(command_out(in, c).c_str());
            std::error_code ec;
            std::filesystem::remove_all(command_out(in, c) + ".d", ec);
        }
    }
}

// ---- the table ------------------------------------------------------------------

std::string mb(double bytes_per_second)
{
    if (bytes_per_second <= 0)
        return "";
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", bytes_per_second / 1e6);
    return s;
}

void print_table()
{
    if (results.empty())
        return;
    std::printf("\n| corpus | method | size | ratio | pack MB/s | unpack MB/s | libdeflate MB/s |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (const Corpus& c : corpora()) {
        const auto found = results.find(c.name);
        if (found == results.end())
            continue;
        for (const std::string& m : method_order) {
            const auto r = found->second.find(m);
            if (r == found->second.end() || r->second.size == 0)
                continue;
            std::printf("| %s (%zu bytes) | %s | %.0f | %.2f%% | %s | %s | %s |\n", c.name.c_str(), c.bytes, m.c_str(),
                        r->second.size, 100.0 * r->second.size / static_cast<double>(c.bytes), mb(r->second.pack).c_str(),
                        mb(r->second.unpack).c_str(), mb(r->second.libdeflate).c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (const Corpus& c : corpora()) {
        std::vector<Rar20Method> methods;
        for (int level = 0; level <= 5; ++level)
            methods.push_back({level, false});
        if (c.name == "wav")
            for (int level : {3, 5})
                methods.push_back({level, true});
        for (const Rar20Method& m : methods) {
            benchmark::RegisterBenchmark(("pack/" + c.name + "/" + m.name()).c_str(), bench_rar20_pack, &c, m)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("unpack/" + c.name + "/" + m.name()).c_str(), bench_rar20_unpack, &c, m)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (const char* tool : {"gzip -6", "gzip -9", "xz -6"})
            benchmark::RegisterBenchmark(("pack/" + c.name + "/" + tool).c_str(), bench_tool_pack, &c, std::string(tool))
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        for (const char* tool : {"gzip -6", "gzip -9"}) {
            benchmark::RegisterBenchmark(("unpack/" + c.name + "/" + tool + " (zlib)").c_str(), bench_zlib_unpack, &c,
                                         std::string(tool))
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("unpack/" + c.name + "/" + tool + " (libdeflate)").c_str(),
                                         bench_libdeflate_unpack, &c, std::string(tool))
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("unpack/" + c.name + "/xz -6").c_str(), bench_xz_unpack, &c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    register_commands();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    print_command_table();
    remove_command_files();
    for (const Corpus& c : corpora())
        for (const std::string& f : c.files)
            std::remove(f.c_str());
    for (const Corpus& c : corpora())
        for (const char* tool : {"gzip -6", "gzip -9", "xz -6"})
            std::remove(packed_path(c, tool).c_str());
    rmdir(temp_dir().c_str());
    return 0;
}
