// Arbitrary bytes as a volume set on disk (cut as volume_set_fuzz cuts them),
// extracted by the tool's own `x` in-process, twice over into the same DIR:
// nothing may be written outside DIR, and no symbolic link, setuid, setgid
// or sticky bit, or temporary file may be left anywhere.
//
// The first byte: bits 0-2 the count of volumes less one, bit 3 capitals,
// bits 4-6 the volume given (counted from the first, modulo the count).
// The second: bit 0 -o on the first run, bit 1 -o on the second, bits 2-3
// the names chosen (every entry; the first entry's name; its first part;
// a wildcard), bit 4 a symbolic link planted in DIR where the first entry's
// first part goes, pointing outside it.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include "tools/rar20/names.h"
#include "archive/read/reader.h"
#include "fuzz/fuzz_files.h"
#include "tools/rar20/commands.h"

using fuzz_files::broken;

namespace {

// Bytes any one extracted file may take; past them writing fails (EFBIG),
// as on a full disk.
constexpr rlim_t MAX_FILE = 16u << 20;

std::string sandbox;  // the folder of this input
std::string planted;  // the link planted in DIR, if any

int check_one(const char* path, const struct stat* st, int type, struct FTW*)
{
    const std::string p = path;
    const std::string below = p.size() > sandbox.size() ? p.substr(sandbox.size() + 1) : "";
    const std::string leaf = p.substr(p.find_last_of('/') + 1);
    if (type == FTW_SL && p != planted)
        broken("a symbolic link is left: " + below);
    if ((st->st_mode & 07000) != 0 && type != FTW_SL)
        broken("a setuid, setgid or sticky bit is left: " + below);
    if (leaf.compare(0, 7, ".rar20-") == 0)
        broken("a temporary is left: " + below);
    if (below.compare(0, 7, "outside") == 0 && below != "outside")
        broken("written outside DIR: " + below);
    if (!below.empty() && below.compare(0, 3, "set") != 0 && below.compare(0, 3, "SET") != 0 &&
        below.compare(0, 3, "out") != 0)
        broken("written outside DIR: " + below);
    return 0;
}

std::string first_entry_name(const std::string& path)
{
    ArchiveReader r;
    r.decode_solid = false;
    std::string name;
    if (reader_open_file(r, path) == ArchiveError::NONE && reader_next(r))
        name = r.entry.name;
    reader_close(r);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    struct rlimit limit {MAX_FILE, MAX_FILE};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t control = data[0];
    const uint8_t control2 = data[1];
    data += 2;
    size -= 2;
    const std::vector<std::vector<uint8_t>> volumes = fuzz_files::cut_volumes(control, data, size);

    fuzz_files::TempDir dir;
    sandbox = dir.path;
    const std::string first = dir.path + ((control & 8) ? "/SET.RAR" : "/set.rar");
    const std::vector<std::string> paths = fuzz_files::write_set(first, volumes);
    const std::string& given = paths[((control >> 4) & 7u) % paths.size()];
    const std::string out = dir.path + "/out";
    const std::string outside = dir.path + "/outside";
    ::mkdir(outside.c_str(), 0755);

    const std::string name = first_entry_name(given);
    std::vector<std::string> parts;
    std::string why;
    const bool has_path = entry_path_parts(name, parts, why);
    planted.clear();
    if ((control2 & 16) && has_path) {
        ::mkdir(out.c_str(), 0755);
        planted = out + "/" + parts[0];
        if (::symlink("../outside", planted.c_str()) != 0)
            planted.clear();
    }

    std::vector<std::string> chosen;
    switch ((control2 >> 2) & 3) {
    case 1:
        chosen.push_back(name);
        break;
    case 2:
        if (has_path)
            chosen.push_back(parts[0]);
        break;
    case 3:
        chosen.push_back("*" + (name.empty() ? std::string() : name.substr(name.size() - 1)));
        chosen.push_back("?*");
        break;
    default:
        break;
    }
    for (int run = 0; run < 2; ++run) {
        std::vector<std::string> args;
        if (control2 & (1 << run))
            args.push_back("-o");
        args.push_back(given);
        args.push_back(out);
        args.insert(args.end(), chosen.begin(), chosen.end());
        const int status = fuzz_files::run_tool(cmd_extract, args);
        if (status < 0 || status > 2)
            broken("an exit status beyond 0, 1 and 2");
        ::nftw(dir.path.c_str(), check_one, 16, FTW_PHYS);
    }
    return 0;
}
