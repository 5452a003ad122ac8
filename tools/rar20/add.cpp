// rar20 a: packs the files a slice at a time straight into the archive,
// which gets its name only once it is complete (output_files.h). With -mtN
// the entries of a non-solid archive are packed on N threads, giving the same
// archive; the files are then read from one thread at a time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/format/layout.h"
#include "archive/pack/pack_archive.h"
#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"
#include "tools/rar20/names.h"
#include "tools/rar20/output_files.h"
#include "tools/rar20/progress.h"
#include "tools/rar20/update.h"
#include "tools/rar20/walk.h"

namespace {

struct AddArgs {
    PackOptions options;
    bool fixed_time = false;
    bool overwrite = false;              // -o: an existing archive may be replaced
    bool level_given = false;            // -mN
    int64_t mtime = 0;
    std::string comment_file;            // -zFILE
    std::string archive;
    std::vector<std::string> files;
};

// Any failure of a (an input it can't read, an archive it can't write) ends
// it with exit status 2, and no archive is written.
int error(const std::string& why)
{
    report_error(why);
    return EXIT_USAGE;
}

// Decimal digits only: no sign, no spaces, and an empty string is refused. out is written only on
// success, so a failed parse leaves the caller's value alone. parse_size uses it for its number
// too.
bool parse_seconds(const char* text, int64_t& out)
{
    if (*text == '\0')
        return false;
    int64_t v = 0;
    for (const char* p = text; *p; ++p) {
        // Testing v before multiplying keeps v * 10 + 9 within int64_t, since signed overflow
        // would be undefined. The price is that the last few values below INT64_MAX are refused as
        // well.
        if (*p < '0' || *p > '9' || v > (INT64_MAX - 9) / 10)
            return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

// A volume size: bytes, or with k or m for KiB or MiB; at least 1.
bool parse_size(const std::string& text, uint64_t& out)
{
    std::string digits = text;
    uint64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K'))
        unit = 1024;
    else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M'))
        unit = 1024 * 1024;
    // Only a recognised suffix is cut off, so "64k" leaves "64" and gives 65536, while a lone "k"
    // leaves an empty string that parse_seconds refuses.
    if (unit > 1)
        digits.pop_back();
    int64_t n = 0;
    // Dividing the 2^50 limit by the unit checks the product before it is formed, so the
    // multiplication below can't overflow: with "m" the number may be at most 2^30.
    if (!parse_seconds(digits.c_str(), n) || n == 0 || static_cast<uint64_t>(n) > (UINT64_C(1) << 50) / unit)
        return false;
    out = static_cast<uint64_t>(n) * unit;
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
        if (opt.size() == 3 && opt[0] == '-' && opt[1] == 'm' && opt[2] >= '0' && opt[2] <= '0' + MAX_LEVEL)
            a.options.level = opt[2] - '0', a.level_given = true;
        else if (opt == "-mm")
            a.options.multimedia = true;
        else if (parse_threads(opt, a.options.threads))
            continue;
        else if (opt == "-s")
            a.options.solid = true;
        else if (opt == "-o")
            a.overwrite = true;
        else if (opt.compare(0, 8, "--mtime=") == 0 && parse_seconds(argv[i] + 8, a.mtime))
            a.fixed_time = true;
        else if (opt.compare(0, 2, "-z") == 0 && opt.size() > 2)
            a.comment_file = opt.substr(2);
        else if (opt.compare(0, 2, "-v") == 0 && parse_size(opt.substr(2), a.options.volume_size))
            continue;
        else
            return "bad option '" + message_name(opt) + "'";
    }
    if (i >= argc)
        return "no archive named";
    a.archive = argv[i++];
    for (; i < argc; ++i)
        a.files.push_back(argv[i]);
    if (a.files.empty())
        return "no files to add";
    if (a.options.volume_size && volume_name(a.archive, 1).empty())
        return "a volume set needs an archive name ending in .rar";
    return "";
}

// Whether x would write the file at `path` under the name it is stored as:
// a backslash, a plain character on this system, is a separator to x, and a
// name x refuses (a drive letter, "C:drive.txt") would not come back at all.
bool name_comes_back(const std::string& path, std::string& why)
{
    if (path.find('\\') != std::string::npos) {
        why = "cannot add '" + message_name(path) + "': x would take its backslash for a folder separator";
        return false;
    }
    const std::string stored = archive_name(path);
    std::vector<std::string> parts;
    std::string refused;
    if (!stored.empty() && !entry_path_parts(stored, parts, refused)) {
        why = "cannot add '" + message_name(path) + "': x would refuse its name (" + refused + ")";
        return false;
    }
    return true;
}

// Opens a file to be added without ever waiting: O_NONBLOCK keeps a FIFO
// without a writer from blocking, and fstat then refuses anything that is
// not a regular file. Returns the descriptor, or -1 with `why` set.
int open_input(const std::string& path, struct stat& st, std::string& why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0)
            close(fd);
        // A socket can't be opened at all; say what it is rather than why open failed.
        if (fd < 0 && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            why = "cannot add '" + message_name(path) + "': not a regular file";
        else
            why = "cannot read '" + message_name(path) + "': " + std::strerror(err);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        why = "cannot add '" + message_name(path) + "': not a regular file";
        return -1;
    }
    return fd;
}

// The archive comment: a whole regular file of at most 65,535 bytes, read to
// its end whatever size it reports (the files of /proc report none).
bool read_comment(const std::string& path, std::vector<uint8_t>& text, std::string& why)
{
    constexpr size_t MAX = 0xFFFF;
    struct stat st {};
    const int fd = open_input(path, st, why);
    if (fd < 0)
        return false;
    text.clear();
    bool ok = st.st_size <= static_cast<off_t>(MAX);
    // One byte more than a comment may hold tells a file that is too long.
    std::vector<uint8_t> buffer(MAX + 1);
    size_t got = 0;
    while (ok && got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = "cannot read '" + message_name(path) + "': " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!ok || got > MAX) {
        why = "the comment '" + message_name(path) + "' is too long: at most 65,535 bytes";
        return false;
    }
    text.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return true;
}

// The files being added, opened one at a time as the packer reads them.
class InputFiles {
public:
    ~InputFiles()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // Checks a file and notes which one it is, so that it is the same file when read.
    bool add(const std::string& path, uint64_t& size, int64_t& mtime, std::string& why)
    {
        struct stat st {};
        const int fd = open_input(path, st, why);
        if (fd < 0)
            return false;
        close(fd);
        if (static_cast<uint64_t>(st.st_size) > PACK_MAX_ENTRY_SIZE) {
            why = "cannot add '" + message_name(path) + "': files of 2 GiB (2^31 bytes) or more can't be stored";
            return false;
        }
        files_.push_back({path, st.st_dev, st.st_ino});
        size = static_cast<uint64_t>(st.st_size);
        mtime = st.st_mtime;
        return true;
    }

    size_t count() const { return files_.size(); }
    // Whether file `index` is the one `st` describes.
    bool is(size_t index, const struct stat& st) const
    {
        return files_[index].dev == st.st_dev && files_[index].ino == st.st_ino;
    }

    bool read(size_t index, uint64_t offset, uint8_t* to, size_t n, std::string& why)
    {
        const File& f = files_[index];
        if (open_ != index && !reopen(index, why))
            return false;
        const int64_t got = pread_all(fd_, to, n, offset);
        if (got != static_cast<int64_t>(n)) {
            why = "cannot read '" + message_name(f.path) +
                  "': " + (got < 0 ? std::strerror(errno) : "it shrank while rar20 ran");
            return false;
        }
        return true;
    }

private:
    struct File {
        std::string path;
        dev_t dev;
        ino_t ino;
    };

    bool reopen(size_t index, std::string& why)
    {
        if (fd_ >= 0)
            close(fd_);
        const File& f = files_[index];
        struct stat st {};
        fd_ = open_input(f.path, st, why);
        open_ = index;
        if (fd_ >= 0 && (st.st_dev != f.dev || st.st_ino != f.ino)) {
            why = "cannot read '" + message_name(f.path) + "': it was replaced while rar20 ran";
            return false;
        }
        return fd_ >= 0;
    }

    std::vector<File> files_;
    int fd_ = -1;
    // SIZE_MAX matches no index, so the first read opens its file.
    size_t open_ = SIZE_MAX;
};

}  // namespace

namespace {

// The archive named and the later volumes of its set, as they are now: none
// of them is ever added to the archive.
FileIds archive_files(const std::string& archive)
{
    FileIds ids;
    for (uint32_t k = 0;; ++k) {
        const std::string name = volume_name(archive, k);
        struct stat st {};
        if (name.empty() || ::stat(name.c_str(), &st) != 0)
            break;
        ids.emplace_back(st.st_dev, st.st_ino);
    }
    return ids;
}

// Whether a file's stored time would be later than the entry's, to the two
// seconds a stored time can tell apart.
bool newer_than(uint32_t file_ftime, uint32_t entry_ftime)
{
    int64_t file = 0;
    int64_t entry = 0;
    if (!unix_time_from_dos(entry_ftime, entry))
        return true;
    return unix_time_from_dos(file_ftime, file) && file > entry;
}

const OldArchive::Entry* entry_named(const OldArchive& old, const std::string& path, size_t* index)
{
    for (size_t i = old.entries().size(); i-- > 0;) {
        if (same_entry_name(path, old.entries()[i].name)) {
            *index = i;
            return &old.entries()[i];
        }
    }
    return nullptr;
}

// a, or with `update_only` u: an existing archive is added to, unless -o.
int add(int argc, char** argv, bool update_only)
{
    AddArgs args;
    args.options.threads = default_threads();
    const std::string bad = parse_args(argc, argv, args);
    if (!bad.empty())
        return report_usage_error(bad);
    std::string why;
    OldArchive old;
    struct stat st {};
    const bool existing = !args.overwrite && ::lstat(args.archive.c_str(), &st) == 0;
    if (existing) {
        OutputFiles probe(args.archive, true, false);
        if (!probe.check_target())
            return error(probe.error());
        if (!old.open(args.archive, why))
            return error(why);
    }
    std::unique_ptr<OutputFiles> out;
    if (!existing) {
        out = std::make_unique<OutputFiles>(args.archive, args.overwrite, args.options.volume_size != 0);
        if (!out->check_target())
            return error(out->error());
    }
    if (!args.comment_file.empty()) {
        args.options.has_comment = true;
        if (!read_comment(args.comment_file, args.options.comment, why))
            return error(why);
    }
    std::vector<AddItem> items;
    if (!collect_inputs(args.files, archive_files(args.archive), items, why))
        return error(why);
    InputFiles files;
    std::vector<PackInput> inputs;
    std::vector<int> fate(old.entries().size(), ENTRY_KEPT);
    for (const AddItem& item : items) {
        PackInput in;
        in.name = item.path;
        if (!name_comes_back(item.path, why))
            return error(why);
        // What a folder holds is stored as made on Unix, so that x gives its
        // modes back; a file named alone keeps the plain archive attribute,
        // so that the same files always give the same archive wherever
        // they were checked out.
        if (item.in_folder) {
            in.host_os = HOST_UNIX;
            in.attr = static_cast<uint32_t>(item.st.st_mode);
        }
        int64_t mtime = item.st.st_mtime;
        in.directory = S_ISDIR(item.st.st_mode);
        if (!in.directory) {
            if (!files.add(item.path, in.size, mtime, why))
                return error(why);
            const size_t index = files.count() - 1;
            // Found in a folder without following links: the file opened must be that one.
            if (item.in_folder && !files.is(index, item.st))
                return error("cannot read '" + message_name(item.path) + "': it was replaced while rar20 ran");
            in.read = [&files, index](uint64_t offset, uint8_t* to, size_t n, std::string& w) {
                return files.read(index, offset, to, n, w);
            };
        }
        in.ftime = dos_time_from_unix(args.fixed_time ? args.mtime : mtime);
        size_t at = 0;
        const OldArchive::Entry* had = existing ? entry_named(old, item.path, &at) : nullptr;
        if (had && update_only && !newer_than(in.ftime, had->header.FTIME))
            continue;
        if (had)
            fate[at] = static_cast<int>(inputs.size());
        inputs.push_back(std::move(in));
    }
    if (existing && inputs.empty() && args.comment_file.empty() && !args.options.volume_size)
        return EXIT_ALL_OK;  // nothing to change
    if (existing) {
        ChangeOptions change{args.options, args.level_given, args.options.volume_size != 0,
                             !args.comment_file.empty()};
        if (write_changed(old, args.archive, change, fate, inputs, why) != 0)
            return error(why);
        return EXIT_ALL_OK;
    }
    progress_watch_inputs(inputs);
    const PackResult packed = write_archive(inputs, args.options, *out);
    progress_end();
    // The packer's messages hold the names as given.
    if (!packed.ok)
        return error(printable_name(packed.error));
    if (!out->commit())
        return error(out->error());
    return EXIT_ALL_OK;
}

}  // namespace

int cmd_add(int argc, char** argv)
{
    return add(argc, argv, false);
}

int cmd_update(int argc, char** argv)
{
    return add(argc, argv, true);
}
