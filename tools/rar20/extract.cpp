// rar20 x: writes every entry that passes its check under a directory.
//
// Names are split at backslashes and slashes; a name that is absolute, starts
// with a drive letter or has a ".." part is refused. Every path is opened one
// part at a time relative to the directory above it, never following a
// symbolic link. A file gets its name only once it is complete, its mode and
// time set (atomic_file.h), so a failed or interrupted run leaves nothing
// named behind.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <deque>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/format/layout.h"
#include "archive/read/unpack_pool.h"
#include "tools/rar20/atomic_file.h"
#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"
#include "tools/rar20/names.h"
#include "tools/rar20/progress.h"
#include "tools/rar20/stamps.h"

namespace {

// An open directory descriptor, closed when it goes out of scope.
struct Dir {
    int fd = -1;
    explicit Dir(int f = -1) : fd(f) {}
    Dir(Dir&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Dir& operator=(Dir&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string errno_text(int err)
{
    return std::strerror(err);
}

const char EXISTS[] = "exists (use -o to overwrite)";

// Why an entry's file could not be made or named.
std::string commit_failure(const AtomicFile& f)
{
    const std::string err = errno_text(f.failed_errno());
    switch (f.failed_step()) {
    case AtomicFile::EXISTS: return EXISTS;
    case AtomicFile::CREATE: return "cannot create a file: " + err;
    case AtomicFile::CREATE_TEMP: return "cannot create a temporary file: " + err;
    case AtomicFile::LINK: return "cannot link into place: " + err;
    case AtomicFile::RENAME: return "cannot rename into place: " + err;
    default: return "cannot write: " + err;
    }
}

// Opens (making it when missing) the directory `part` inside `parent`,
// refusing a symbolic link.
bool enter_dir(const Dir& parent, const std::string& part, const std::string& shown, Dir& out,
               std::string& why)
{
    if (::mkdirat(parent.fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
        const int err = errno;
        why = "cannot make directory '" + message_name(shown) + "': " + errno_text(err);
        return false;
    }
    const int fd = ::openat(parent.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (::fstatat(parent.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            why = "'" + message_name(shown) + "' is a symbolic link";
        else
            why = "cannot open directory '" + message_name(shown) + "': " + errno_text(err);
        return false;
    }
    out = Dir(fd);
    return true;
}

// Walks down to the directory that holds the last of `parts` (all of them
// for a directory entry), making what is missing.
bool open_parent(const Dir& root, const std::vector<std::string>& parts, size_t depth, Dir& out,
                 std::string& why)
{
    Dir current(::dup(root.fd));
    if (current.fd < 0) {
        why = errno_text(errno);
        return false;
    }
    std::string shown;
    for (size_t i = 0; i < depth; ++i) {
        shown += (i ? "/" : "") + parts[i];
        Dir next;
        if (!enter_dir(current, parts[i], shown, next, why))
            return false;
        current = std::move(next);
    }
    out = std::move(current);
    return true;
}

// The sink that writes an entry's bytes to its file.
struct FileSink {
    int fd;
    int error;  // errno of a failed write
};

int write_to_file(void* context, const uint8_t* bytes, uint32_t count)
{
    FileSink& f = *static_cast<FileSink*>(context);
    progress_tick();
    if (write_all(f.fd, bytes, count))
        return 1;
    f.error = errno;
    return 0;
}

// The process's umask, asked once (asking sets it, so it is set back at once).
mode_t process_umask()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// The stored attributes: for an archive made on Unix its permission bits
// (never setuid, setgid or sticky) less the umask, as for any file a user
// makes; for other systems the read-only attribute, which clears the write
// bits. Directories keep their write bits.
bool apply_mode(int fd, const ArchiveEntry& h, bool directory, std::string& why)
{
    const int permissions = unix_permissions(h.HOST_OS, h.ATTR);
    struct stat st;
    int set = 0;
    if (permissions >= 0)
        set = ::fchmod(fd, static_cast<mode_t>(permissions) & ~process_umask());
    else if (!directory && dos_read_only(h.HOST_OS, h.ATTR))
        set = ::fstat(fd, &st) == 0 ? ::fchmod(fd, st.st_mode & 0777 & ~0222) : -1;
    if (set == 0)
        return true;
    why = "cannot set the permissions: " + errno_text(errno);
    return false;
}

// FTIME as the writer's local time; a date the format can't hold leaves the
// time as it is.
bool apply_time(int fd, uint32_t ftime, std::string& why)
{
    int64_t when = 0;
    if (!unix_time_from_dos(ftime, when))
        return true;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when), 0}};
    if (::futimens(fd, times) == 0)
        return true;
    why = "cannot set the time: " + errno_text(errno);
    return false;
}

}  // namespace

bool apply_stamps(int fd, const ArchiveEntry& h, bool directory, std::string& why)
{
    // A directory's time first: making it read-only must not keep its time from being set.
    if (directory)
        return apply_time(fd, h.FTIME, why) && apply_mode(fd, h, true, why);
    return apply_mode(fd, h, false, why) && apply_time(fd, h.FTIME, why);
}

namespace {

// Unpacks the current entry into a new file `leaf` of `dir`.
bool write_file(const Dir& dir, const std::string& leaf, ArchiveReader& r, bool overwrite, std::string& why)
{
    struct stat st;
    if (::fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!overwrite) {
            why = EXISTS;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            why = "a directory of that name exists";
            return false;
        }
    }
    AtomicFile file;
    if (!file.create(dir.fd, 0666)) {
        why = commit_failure(file);
        return false;
    }
    FileSink sink_state{file.fd(), 0};
    const UnpackSink sink{write_to_file, &sink_state};
    const ArchiveError err = reader_unpack(r, &sink);
    raise_if_out_of_memory(err);
    if (err != ArchiveError::NONE) {
        why = err == ArchiveError::WRITE_FAILED ? "cannot write: " + errno_text(sink_state.error) : r.entry.why;
        return false;
    }
    if (!apply_stamps(file.fd(), r.entry.header, false, why))
        return false;
    if (file.commit(leaf, overwrite))
        return true;
    why = commit_failure(file);
    return false;
}

// A directory entry's path and header, whose mode and time are set once
// everything under it is written.
struct DirectoryStamp {
    std::string name;
    std::vector<std::string> parts;
    ArchiveEntry header;
};

// Writes the current entry under `root`; a directory's stamp goes to `stamps`.
bool write_entry(const Dir& root, ArchiveReader& r, bool overwrite, std::vector<DirectoryStamp>& stamps,
                 std::string& why)
{
    const ReaderEntry& e = r.entry;
    std::vector<std::string> parts;
    if (!entry_path_parts(e.name, parts, why))
        return false;
    const size_t depth = e.is_directory ? parts.size() : parts.size() - 1;
    Dir parent;
    if (!open_parent(root, parts, depth, parent, why))
        return false;
    if (e.is_directory)
        stamps.push_back({e.name, parts, e.header});
    return e.is_directory || write_file(parent, parts.back(), r, overwrite, why);
}

// Deepest first, so that a directory's own mode never keeps its contents
// from being reached. A directory whose mode or time can't be set fails
// (after its OK: it was made when its entry came).
bool apply_directory_stamps(const Dir& root, std::vector<DirectoryStamp>& stamps)
{
    std::stable_sort(stamps.begin(), stamps.end(), [](const DirectoryStamp& a, const DirectoryStamp& b) {
        return a.parts.size() > b.parts.size();
    });
    bool all_ok = true;
    for (const DirectoryStamp& d : stamps) {
        Dir dir;
        std::string why;
        if (!open_parent(root, d.parts, d.parts.size(), dir, why) || !apply_stamps(dir.fd, d.header, true, why)) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", failed_line(d.name, why).c_str());
            all_ok = false;
        }
    }
    return all_ok;
}

// Opens the destination directory, making it when it is missing.
bool open_root(const char* path, Dir& root)
{
    if (::mkdir(path, 0777) != 0 && errno != EEXIST) {
        report_error("cannot make directory '" + printable_name(path) + "': " + errno_text(errno));
        return false;
    }
    root = Dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) {
        report_error("cannot open directory '" + printable_name(path) + "': " + errno_text(errno));
        return false;
    }
    return true;
}

// Writes the current entry's file straight into `root` under the last part
// of its name, which must pass the same check as for x.
bool write_flat(const Dir& root, ArchiveReader& r, bool overwrite, std::string& why)
{
    std::vector<std::string> parts;
    return entry_path_parts(r.entry.name, parts, why) && write_file(root, parts.back(), r, overwrite, why);
}

// ---- x and e on threads ----------------------------------------------------
//
// The entries of a non-solid archive are unpacked on worker threads
// (unpack_pool.h) while the walk goes on, each into its own file, which has
// no name yet; on this thread each file is then checked, named and reported
// in archive order, as one thread would. An entry's folders and its file are
// made when the walk meets it, before the entries ahead of it are named.
// That changes nothing they do, as long as none of them is a file that
// would take the name of one of those folders: then all waiting entries are
// finished first. Names are compared as a file system that folds case or
// Unicode might see them, so that such a file is never missed. Whether a
// file's own name is free is asked again in its turn.

// A part as a folding file system might see it: ASCII in lower case; a part
// with any other byte may meet any part.
const char ANY_PART[] = "\x80";

std::string folded_part(const std::string& part)
{
    std::string f;
    for (const char ch : part) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            return ANY_PART;
        f += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : ch;
    }
    return f;
}

bool parts_may_meet(const std::string& a, const std::string& b)
{
    return a == b || a == ANY_PART || b == ANY_PART;
}

// The sink of an entry unpacked on a worker: its file alone, no progress,
// which follows the walk.
int write_to_file_quietly(void* context, const uint8_t* bytes, uint32_t count)
{
    FileSink& f = *static_cast<FileSink*>(context);
    if (write_all(f.fd, bytes, count))
        return 1;
    f.error = errno;
    return 0;
}

// An entry met by the walk and not yet reported. Its outcome is known at
// once (a directory, a refused name), or it has a file to name: unpacked
// already on this thread, or on a worker.
struct WaitingEntry {
    std::string name;
    std::string why;  // a failure known at once
    bool has_file = false;
    bool pooled = false;
    std::vector<std::string> folded;  // its path's parts, folded
    ArchiveEntry header{};
    Dir parent;
    std::string leaf;
    AtomicFile file;  // after parent: dropped while parent is open
    bool created = false;
    FileSink sink{-1, 0};
    UnpackSink unpack_sink{};
    ArchiveError error = ArchiveError::NONE;  // unpacked on this thread
    std::string error_why;
};

class ThreadedExtract {
public:
    ThreadedExtract(const Dir& root, bool overwrite, bool flat, int threads, std::vector<DirectoryStamp>& stamps)
        : root_(root), overwrite_(overwrite), flat_(flat), stamps_(stamps), pool_(threads)
    {
        // Each waiting file holds two descriptors: its own and its folder's.
        size_t most = static_cast<size_t>(threads) * 16;
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            most = std::min<size_t>(most, limit.rlim_cur > 64 ? (limit.rlim_cur - 64) / 2 : 1);
        most_waiting_ = std::max<size_t>(most, 1);
    }

    // The reader's current entry, chosen.
    void add(ArchiveReader& r)
    {
        while (waiting_.size() >= most_waiting_)
            finish_front();
        const ReaderEntry& e = r.entry;
        auto w = std::make_unique<WaitingEntry>();
        w->name = e.name;
        std::vector<std::string> parts;
        if (!entry_path_parts(e.name, parts, w->why))
            return wait(std::move(w));
        if (flat_)
            parts.erase(parts.begin(), parts.end() - 1);
        const size_t depth = e.is_directory ? parts.size() : parts.size() - 1;
        for (const std::string& p : parts)
            w->folded.push_back(folded_part(p));
        if (may_meet_waiting_file(w->folded, depth))
            finish_all();
        if (!open_parent(root_, parts, depth, w->parent, w->why))
            return wait(std::move(w));
        if (e.is_directory) {
            stamps_.push_back({e.name, parts, e.header});
            return wait(std::move(w));
        }
        w->leaf = parts.back();
        // A name taken now stays taken; one free now is asked again in its turn.
        if (!name_free(*w, w->why))
            return wait(std::move(w));
        w->has_file = true;
        w->header = e.header;
        w->created = w->file.create(w->parent.fd, 0666);
        if (!w->created)
            return wait(std::move(w));
        w->sink = {w->file.fd(), 0};
        std::vector<uint8_t> packed;
        if (reader_take_packed(r, UnpackPool::PACKED_MAX, packed)) {
            // The budget is kept by naming the oldest first.
            while (!pool_.has_room(packed.size()))
                finish_front();
            w->unpack_sink = {write_to_file_quietly, &w->sink};
            // In its place before the pool has it, and failed unless the pool takes it.
            WaitingEntry& queued = *w;
            queued.error = ArchiveError::NO_MEMORY;
            wait(std::move(w));
            pool_.add(e, std::move(packed), &queued.unpack_sink);
            queued.pooled = true;
            queued.error = ArchiveError::NONE;
        } else {
            const UnpackSink sink{write_to_file, &w->sink};
            w->error = reader_unpack(r, &sink);
            w->error_why = r.entry.why;
            wait(std::move(w));
        }
    }

    // Reports what is ready, in order.
    void finish_ready()
    {
        while (!waiting_.empty() && (!waiting_.front()->pooled || pool_.front_ready()))
            finish_front();
    }

    void finish_all()
    {
        while (!waiting_.empty())
            finish_front();
    }

    bool all_ok() const { return all_ok_; }
    // Whether what stopped the walk came while an entry was being finished:
    // the entries after it are left as one thread would leave them.
    bool stopped_in_turn() const { return finishing_; }

private:
    void wait(std::unique_ptr<WaitingEntry> w) { waiting_.push_back(std::move(w)); }

    // Whether a waiting file might take the name of a folder on the way to
    // `folded`, whose first `depth` parts are folders.
    bool may_meet_waiting_file(const std::vector<std::string>& folded, size_t depth) const
    {
        for (const std::unique_ptr<WaitingEntry>& w : waiting_) {
            const size_t n = w->folded.size();
            if (!w->has_file || n == 0 || n > depth)
                continue;
            size_t i = 0;
            while (i < n && parts_may_meet(w->folded[i], folded[i]))
                ++i;
            if (i == n)
                return true;
        }
        return false;
    }

    // The check before a file is written, as write_file makes it.
    bool name_free(const WaitingEntry& w, std::string& why) const
    {
        struct stat st;
        if (::fstatat(w.parent.fd, w.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        if (!overwrite_) {
            why = EXISTS;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            why = "a directory of that name exists";
            return false;
        }
        return true;
    }

    // What becomes of a waiting file whose name is free, in write_file's
    // order: "" once it has its name.
    std::string name_file(WaitingEntry& w, const ReaderEntry& taken)
    {
        if (!w.created)
            return commit_failure(w.file);
        const ArchiveError err = w.pooled ? taken.error : w.error;
        raise_if_out_of_memory(err);
        if (err != ArchiveError::NONE)
            return err == ArchiveError::WRITE_FAILED ? "cannot write: " + errno_text(w.sink.error)
                                                      : w.pooled ? taken.why : w.error_why;
        std::string why;
        if (apply_stamps(w.file.fd(), w.header, false, why) && !w.file.commit(w.leaf, overwrite_))
            why = commit_failure(w.file);
        return why;
    }

    // Names and reports the oldest entry, as extract would.
    void finish_front()
    {
        finishing_ = true;
        std::unique_ptr<WaitingEntry> w = std::move(waiting_.front());
        waiting_.pop_front();
        std::string why = w->why;
        if (w->has_file) {
            ReaderEntry taken;
            if (w->pooled)
                taken = pool_.take_front();
            if (name_free(*w, why))
                why = name_file(*w, taken);
            w->file.drop();
        }
        if (why.empty()) {
            progress_clear_for_stdout();
            std::printf("OK %s\n", printable_name(w->name).c_str());
        } else {
            progress_clear();
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", failed_line(w->name, why).c_str());
            all_ok_ = false;
        }
        finishing_ = false;
    }

    const Dir& root_;
    bool overwrite_;
    bool flat_;
    std::vector<DirectoryStamp>& stamps_;
    size_t most_waiting_;
    bool all_ok_ = true;
    bool finishing_ = false;
    // Before the pool, so that its workers have ended before the files go.
    std::deque<std::unique_ptr<WaitingEntry>> waiting_;
    UnpackPool pool_;
};

// The walk of x or e on threads.
bool extract_on_threads(const char* path, ArchiveReader& r, EntryChoice& choice, const Dir& root, bool overwrite,
                        bool flat, int threads, std::vector<DirectoryStamp>& stamps)
{
    ThreadedExtract x(root, overwrite, flat, threads, stamps);
    try {
        for (;;) {
            if (!reader_next(r)) {
                x.finish_all();
                raise_if_out_of_memory(r.error);
                break;
            }
            const ReaderEntry& e = r.entry;
            if (entry_header_reported(e))
                x.finish_all();
            report_entry_header(path, e);
            if (chosen(choice, e) && !(flat && e.is_directory)) {
                progress_entry(e.name);
                x.add(r);
                x.finish_ready();
            }
            progress_tick();
        }
    } catch (const std::bad_alloc&) {
        // Memory ran out on the walk, at an entry one thread would have
        // reached after finishing those that wait.
        if (!x.stopped_in_turn())
            x.finish_all();
        throw;
    }
    return x.all_ok();
}

// x, or with `flat` e: the same options, checks and output.
int extract(int argc, char** argv, bool flat)
{
    const char* const command = flat ? "e" : "x";
    bool overwrite = false;
    int threads = default_threads();
    int i = 0;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argv[i], "-o") == 0)
            overwrite = true;
        else if (!parse_threads(argv[i], threads))
            return report_usage_error(std::string(command) + ": unknown option '" + message_name(argv[i]) + "'");
    }
    if (i == argc)
        return report_usage_error(std::string(command) + ": missing ARCHIVE");
    const char* path = argv[i];
    const char* dir = i + 1 < argc ? argv[i + 1] : ".";
    EntryChoice choice = choose_entries(i + 2 < argc ? argc - i - 2 : 0, argv + i + 2);

    // Nothing is made under DIR, DIR included, for a file that is no archive.
    ArchiveReader r;
    const int opened = open_archive_file(path, r);
    if (opened != EXIT_ALL_OK)
        return opened;
    Dir root;
    if (!open_root(dir, root)) {
        reader_close(r);
        return EXIT_USAGE;
    }
    progress_watch_reader(r);
    bool all_ok = true;
    std::vector<DirectoryStamp> stamps;
    // A solid archive is one stream: on one thread.
    const bool on_threads = threads > 1 && !(r.main.HEAD_FLAGS & ARCHIVE_SOLID);
    if (on_threads)
        all_ok = extract_on_threads(path, r, choice, root, overwrite, flat, threads, stamps);
    while (!on_threads && next_entry(path, r)) {
        if (!chosen(choice, r.entry) || (flat && r.entry.is_directory))
            continue;
        std::string why;
        progress_entry(r.entry.name);
        const bool written = flat ? write_flat(root, r, overwrite, why) : write_entry(root, r, overwrite, stamps, why);
        if (written) {
            progress_clear_for_stdout();
            std::printf("OK %s\n", printable_name(r.entry.name).c_str());
        } else {
            progress_clear();
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", failed_line(r.entry, why).c_str());
            all_ok = false;
        }
        progress_tick();
    }
    progress_end();
    if (!apply_directory_stamps(root, stamps))
        all_ok = false;
    return finish_chosen_walk(path, r, choice, all_ok);
}

}  // namespace

int cmd_extract(int argc, char** argv)
{
    return extract(argc, argv, false);
}

int cmd_extract_flat(int argc, char** argv)
{
    return extract(argc, argv, true);
}
