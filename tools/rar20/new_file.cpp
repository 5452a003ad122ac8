#include "tools/rar20/new_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/rar20/temp_files.h"

namespace {

void set_temp_name(NewFile& f, unsigned attempt)
{
    std::snprintf(f.temp, sizeof f.temp, ".rar20-%ld-%u.tmp", static_cast<long>(getpid()), attempt);
}

// Tests set RAR20_NAMED_TEMPORARIES to take the path of file systems without O_TMPFILE.
bool unnamed_files_allowed()
{
    static const bool allowed = std::getenv("RAR20_NAMED_TEMPORARIES") == nullptr &&
                                access("/proc/self/fd", X_OK) == 0;
    return allowed;
}

// Links the unnamed file to `name`; fails with EEXIST when the name is taken.
int link_unnamed(const NewFile& f, const char* name)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f.fd);
    return linkat(AT_FDCWD, proc, f.dir_fd, name, AT_SYMLINK_FOLLOW);
}

// Gives the unnamed file, or the one with the temporary name, a name of its
// own that no one else has: a fresh temporary name, while signals are held.
bool link_to_fresh_temp(NewFile& f)
{
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        set_temp_name(f, attempt);
        if (link_unnamed(f, f.temp) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    f.temp[0] = '\0';
    return false;
}

}  // namespace

bool new_file_create(NewFile& f, int dir_fd, std::string& why)
{
    f.dir_fd = dir_fd;
    f.temp[0] = '\0';
    if (unnamed_files_allowed()) {
        f.fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (f.fd >= 0)
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            why = std::string("cannot create a file: ") + std::strerror(errno);
            return false;
        }
    }
    remove_temps_on_signals();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        SignalsHeld held;
        set_temp_name(f, attempt);
        f.fd = openat(dir_fd, f.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (f.fd >= 0) {
            remember_temp_name_at(dir_fd, f.temp);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    f.temp[0] = '\0';
    why = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
}

bool new_file_commit(NewFile& f, const std::string& leaf, bool overwrite, std::string& why)
{
    SignalsHeld held;
    // A file without a name is linked into place while open; a hard link
    // fails on an existing name, atomically.
    if (f.temp[0] == '\0' && !overwrite) {
        if (link_unnamed(f, leaf.c_str()) != 0) {
            why = errno == EEXIST ? "exists (use -o to overwrite)"
                                  : std::string("cannot link into place: ") + std::strerror(errno);
            new_file_drop(f);
            return false;
        }
        const bool closed = close(f.fd) == 0;
        f.fd = -1;
        if (closed)
            return true;
        why = std::string("cannot write: ") + std::strerror(errno);
        unlinkat(f.dir_fd, leaf.c_str(), 0);
        return false;
    }
    // To replace a file it first gets a temporary name to rename from.
    if (f.temp[0] == '\0' && !link_to_fresh_temp(f)) {
        why = std::string("cannot link into place: ") + std::strerror(errno);
        new_file_drop(f);
        return false;
    }
    const bool closed = close(f.fd) == 0;
    f.fd = -1;
    if (!closed) {
        why = std::string("cannot write: ") + std::strerror(errno);
        new_file_drop(f);
        return false;
    }
    int placed;
    if (overwrite) {
        placed = renameat(f.dir_fd, f.temp, f.dir_fd, leaf.c_str());
    } else {
        placed = renameat2(f.dir_fd, f.temp, f.dir_fd, leaf.c_str(), RENAME_NOREPLACE);
        if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No atomic no-replace rename here: a hard link fails just the same on an existing name.
            placed = linkat(f.dir_fd, f.temp, f.dir_fd, leaf.c_str(), 0);
            if (placed == 0)
                unlinkat(f.dir_fd, f.temp, 0);
        }
    }
    if (placed != 0) {
        why = errno == EEXIST ? "exists (use -o to overwrite)"
                              : std::string("cannot rename into place: ") + std::strerror(errno);
        new_file_drop(f);
        return false;
    }
    forget_temp_name_at(f.dir_fd, f.temp);
    f.temp[0] = '\0';
    return true;
}

void new_file_drop(NewFile& f)
{
    SignalsHeld held;
    if (f.fd >= 0)
        close(f.fd);
    f.fd = -1;
    if (f.temp[0] != '\0') {
        unlinkat(f.dir_fd, f.temp, 0);
        forget_temp_name_at(f.dir_fd, f.temp);
    }
    f.temp[0] = '\0';
}
