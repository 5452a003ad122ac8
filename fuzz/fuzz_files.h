// What the fuzz targets that work on files share: a fresh folder for each
// input, removed whole afterwards, and volume sets written into it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/pack/pack_archive.h"

// The tool's commands are run in-process with their output thrown away
// (libFuzzer's -close_fd_mask=3, as ctest and scripts/fuzz run them), so a
// broken promise is told through the sanitizer's report, which stays.
extern "C" void __sanitizer_report_error_summary(const char* error_summary) __attribute__((weak));

namespace fuzz_files {

// Stops the run: something the code promises did not hold.
[[noreturn]] inline void broken(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    if (__sanitizer_report_error_summary)
        __sanitizer_report_error_summary(what.c_str());
    std::abort();
}

inline int remove_one(const char* path, const struct stat*, int type, struct FTW*)
{
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

inline int open_up(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

// A folder under TMPDIR (or /tmp), gone with everything in it at the end of scope.
struct TempDir {
    std::string path;
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quindora-fuzz-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            broken("cannot make a temporary folder");
        path = pattern;
    }
    ~TempDir()
    {
        // Extracted folders may have lost their search bit: give it back first.
        ::nftw(path.c_str(), open_up, 16, FTW_PHYS);
        ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        broken("cannot make " + path);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            broken("cannot write " + path);
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// Writes the volumes as the set `first` (NAME.rar or NAME.RAR): volume i
// under volume_name(first, i). Returns the paths.
inline std::vector<std::string> write_set(const std::string& first, const std::vector<std::vector<uint8_t>>& volumes)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < volumes.size(); ++i) {
        paths.push_back(volume_name(first, static_cast<uint32_t>(i)));
        if (paths.back().empty())
            broken("no name for volume " + std::to_string(i));
        write_file(paths.back(), volumes[i].data(), volumes[i].size());
    }
    return paths;
}

// Cuts an input into a volume set: the first byte's low three bits give the
// count of volumes less one; a three-byte length (low byte first, cut to
// what is left) for each volume but the last, which takes the rest. `data`
// and `size` are moved past the count and lengths.
inline std::vector<std::vector<uint8_t>> cut_volumes(uint8_t control, const uint8_t*& data, size_t& size)
{
    const size_t count = (control & 7u) + 1;
    std::vector<size_t> lengths;
    for (size_t i = 0; i + 1 < count; ++i) {
        size_t n = 0;
        for (int b = 0; b < 3; ++b) {
            if (size > 0) {
                n |= static_cast<size_t>(*data) << (8 * b);
                ++data;
                --size;
            }
        }
        lengths.push_back(n);
    }
    std::vector<std::vector<uint8_t>> volumes;
    for (size_t n : lengths) {
        n = std::min(n, size);
        volumes.emplace_back(data, data + n);
        data += n;
        size -= n;
    }
    volumes.emplace_back(data, data + size);
    return volumes;
}

// Runs a command as `rar20 ARGS...` would.
inline int run_tool(int (*command)(int, char**), std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int status = command(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

}  // namespace fuzz_files
