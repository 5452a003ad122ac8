// Size, packing speed and unpacking speed per corpus, in one run: rar20 at
// every level (and with -mm on the WAV) beside gzip -6, gzip -9 and xz -6,
// the gzip output also unpacked with zlib's and libdeflate's decoders.
//
// Corpora: the WAV of the shared test archives, the game's 25 pictures (an
// entry, or a gzip/xz stream, each) and the 16 MiB corpus of
// large_corpus.h. Speeds are bytes of the corpus per second of CPU time:
// the benchmark's own for rar20, zlib and libdeflate (in process), the
// tools' own for gzip and xz (whole commands, one per corpus). rar20's
// unpacking is extraction with its CRC checks, as gzip's and xz's are.
// Benchmarks are named <pack|unpack>/<corpus>/<method>; at the end the
// results come again as one Markdown table.
//
// Then whole commands, as a user runs them, each a separate process started
// without a shell (as hyperfine -N does) and timed by its CPU time (user and
// system): `rar20 a` beside gzip and tar on the
// pictures joined in one file, the WAV 30 times over, and 300 text files of
// 2 KiB (the first 600 KiB of the large corpus's licence texts, cut up).
// They are named command/<input>/<command>, and come last as a table of
// milliseconds.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "archive/lookup/extract.h"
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
    walk_archive(&a, true, [&](const WalkEntry& w) {
        if (w.data && std::string(w.name) == "BoatModernEnglish.wav")
            out.push_back({w.name, Bytes(w.data, w.data + w.size)});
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

std::vector<Corpus>& corpora()
{
    static std::vector<Corpus> all = [] {
        std::vector<Corpus> c;
        c.push_back(make_corpus("wav", wav_entries()));
        c.push_back(make_corpus("pictures", picture_entries()));
        c.push_back(make_corpus("large", {{"large.bin", large_corpus::make()}}));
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
        walk_archive(&a, true, [&](const WalkEntry& w) {
            if (w.error == ExtractError::NONE)
                good += w.size;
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
};

// Runs the command; returns the CPU time its process took. posix_spawn, as
// a fork would leave the child a copy of this process's large address space
// to tear down at its exec, on its own CPU time.
double command_seconds(const Command& c)
{
    std::vector<char*> argv;
    for (const std::string& a : c.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!c.dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, c.dir.c_str());
    if (!c.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage ru{};
    if (spawned != 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("command failed: " + c.argv[0]);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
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
};

CommandInput command_input(const std::string& name, const Bytes& data, size_t piece)
{
    CommandInput in{name, {}, data.size()};
    const std::string dir = temp_dir() + "/" + name;
    if (mkdir(dir.c_str(), 0700) != 0)
        fail("cannot make " + dir);
    for (size_t at = 0, i = 0; at < data.size(); at += piece, ++i) {
        in.files.push_back(dir + "/" + std::to_string(1000 + i) + ".dat");
        write_all(in.files.back(), Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + piece)));
    }
    return in;
}

std::vector<CommandInput>& command_inputs()
{
    static std::vector<CommandInput> all = [] {
        std::vector<CommandInput> c;
        Bytes pictures;
        for (const PackEntry& e : corpora()[1].entries)
            pictures.insert(pictures.end(), e.data.begin(), e.data.end());
        c.push_back(command_input("pictures-joined", pictures, pictures.size()));
        Bytes wav;
        for (int i = 0; i < 30; ++i)
            wav.insert(wav.end(), corpora()[0].entries[0].data.begin(), corpora()[0].entries[0].data.end());
        c.push_back(command_input("wav-x30", wav, wav.size()));
        const Bytes& large = corpora()[2].entries[0].data;
        c.push_back(command_input("text-300", Bytes(large.begin(), large.begin() + 300 * 2048), 2048));
        return c;
    }();
    return all;
}

std::map<std::string, std::map<std::string, double>> command_ms;  // input, command
std::vector<std::string> command_order;

// `command` on the input, run in the input's folder; its output goes to
// the benchmark's folder.
Command input_command(const CommandInput& in, const std::string& command)
{
    const std::string out = temp_dir() + "/" + in.name + ".out";
    std::vector<std::string> names;
    for (const std::string& f : in.files)
        names.push_back(f.substr(f.rfind('/') + 1));
    Command c{{}, temp_dir() + "/" + in.name, ""};
    if (command.rfind("rar20", 0) == 0) {
        // "rar20 a -m3": the built rar20, a, -o (replace the last run's), -m3
        const std::vector<std::string> w = words(command);
        c.argv = {QUINDORA_RAR20, w[1], "-o", w[2], out + ".rar"};
    } else if (command.rfind("tar", 0) == 0) {
        c.argv = {"tar", "-czf", out + ".tgz"};
    } else {
        c.argv = words(command);
        c.argv.insert(c.argv.end(), {"-n", "-c"});
        c.out = out + ".gz";
    }
    c.argv.insert(c.argv.end(), names.begin(), names.end());
    return c;
}

void bench_command(benchmark::State& state, const CommandInput* in, std::string command)
{
    if (std::find(command_order.begin(), command_order.end(), command) == command_order.end())
        command_order.push_back(command);
    double best = 1e30;
    for (auto _ : state) {
        const double t = command_seconds(input_command(*in, command));
        state.SetIterationTime(t);
        best = std::min(best, t);
    }
    command_ms[in->name][command] = best * 1e3;
}

void register_commands()
{
    for (const CommandInput& in : command_inputs()) {
        std::vector<std::string> commands{"rar20 a -m3", "rar20 a -m5", "gzip -6", "gzip -9"};
        if (in.name == "text-300")
            commands = {"rar20 a -m3", "tar -czf"};
        for (const std::string& command : commands)
            benchmark::RegisterBenchmark(("command/" + in.name + "/" + command).c_str(), bench_command, &in, command)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);
    }
}

void print_command_table()
{
    if (command_ms.empty())
        return;
    std::printf("\n| input | bytes | files |");
    for (const std::string& c : command_order)
        std::printf(" `%s` ms |", c.c_str());
    std::printf("\n|---|---:|---:|");
    for (size_t i = 0; i < command_order.size(); ++i)
        std::printf("---:|");
    std::printf("\n");
    for (const CommandInput& in : command_inputs()) {
        std::printf("| %s | %zu | %zu |", in.name.c_str(), in.bytes, in.files.size());
        for (const std::string& c : command_order) {
            const auto found = command_ms[in.name].find(c);
            if (found == command_ms[in.name].end())
                std::printf(" |");
            else
                std::printf(" %.1f |", found->second);
        }
        std::printf("\n");
    }
}

void remove_command_files()
{
    for (const CommandInput& in : command_inputs()) {
        for (const std::string& f : in.files)
            std::remove(f.c_str());
        rmdir((temp_dir() + "/" + in.name).c_str());
        for (const char* ext : {".out.rar", ".out.gz", ".out.tgz"})
            std::remove((temp_dir() + "/" + in.name + ext).c_str());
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
