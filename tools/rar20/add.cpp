// rar20 a: reads the files, packs them, and gives the archive its name once
// it is complete (output_files.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/pack/pack_archive.h"
#include "tools/rar20/commands.h"
#include "tools/rar20/output_files.h"
#include "tools/rar20/temp_files.h"

namespace {

struct AddArgs {
    PackOptions options;
    bool fixed_time = false;
    bool overwrite = false;              // -o: an existing archive may be replaced
    int64_t mtime = 0;
    std::string archive;
    std::vector<std::string> files;
};

int usage_error(const std::string& why)
{
    std::fprintf(stderr, "rar20: %s (try 'rar20 --help')\n", why.c_str());
    return EXIT_USAGE;
}

int error(const std::string& why)
{
    std::fprintf(stderr, "rar20: %s\n", why.c_str());
    return EXIT_USAGE;
}

bool parse_seconds(const char* text, int64_t& out)
{
    if (*text == '\0')
        return false;
    int64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || v > (INT64_MAX - 9) / 10)
            return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

// Returns an empty string on success, else what is wrong with the arguments.
std::string parse_args(int argc, char** argv, AddArgs& a)
{
    int i = 0;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string opt = argv[i];
        if (opt == "--") {
            ++i;
            break;
        }
        if (opt.size() == 3 && opt[0] == '-' && opt[1] == 'm' && opt[2] >= '0' && opt[2] <= '5')
            a.options.level = opt[2] - '0';
        else if (opt == "-mm")
            a.options.multimedia = true;
        else if (opt == "-s")
            a.options.solid = true;
        else if (opt == "-o")
            a.overwrite = true;
        else if (opt.compare(0, 8, "--mtime=") == 0 && parse_seconds(argv[i] + 8, a.mtime))
            a.fixed_time = true;
        else
            return "bad option '" + opt + "'";
    }
    if (i >= argc)
        return "no archive named";
    a.archive = argv[i++];
    for (; i < argc; ++i)
        a.files.push_back(argv[i]);
    if (a.files.empty())
        return "no files to add";
    return "";
}

// Reads a whole regular file; on failure `why` says what went wrong.
bool read_input(const std::string& path, std::vector<uint8_t>& data, int64_t& mtime, std::string& why)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int err = errno;
        // A socket can't be opened at all; say what it is rather than why open failed.
        if (fd < 0 && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            why = "cannot add '" + path + "': not a regular file";
        else
            why = "cannot read '" + path + "': " + std::strerror(err);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        why = "cannot add '" + path + "': not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > PACK_MAX_ENTRY_SIZE) {
        close(fd);
        why = "cannot add '" + path + "': files of 2 GiB (2^31 bytes) or more can't be stored";
        return false;
    }
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = "cannot read '" + path + "': " + (n < 0 ? std::strerror(errno) : "file shrank while reading");
            close(fd);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    mtime = st.st_mtime;
    return true;
}

}  // namespace

int cmd_add(int argc, char** argv)
{
    AddArgs args;
    const std::string bad = parse_args(argc, argv, args);
    if (!bad.empty())
        return usage_error(bad);
    remove_temps_on_signals();
    OutputFiles out(args.archive, args.overwrite);
    if (!out.check_target())
        return error(out.error());
    std::string why;
    std::vector<PackEntry> entries;
    for (const std::string& path : args.files) {
        PackEntry e;
        e.name = path;
        int64_t mtime = 0;
        if (!read_input(path, e.data, mtime, why))
            return error(why);
        e.ftime = dos_time_from_unix(args.fixed_time ? args.mtime : mtime);
        entries.push_back(std::move(e));
    }
    const PackResult packed = pack_archive(entries, args.options);
    if (!packed.ok)
        return error(packed.error);
    if (!out.begin_volume(0) || !out.write(packed.bytes.data(), packed.bytes.size()) || !out.commit())
        return error(out.error());
    return EXIT_ALL_OK;
}
