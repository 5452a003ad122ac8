#include "tools/rar20/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "tools/rar20/temp_files.h"

namespace {

// A file without a name can only be named through /proc (linkat with
// AT_EMPTY_PATH needs a capability), so without /proc every file takes a
// temporary name. Tests set RAR20_NAMED_TEMPORARIES to take that path on any
// file system.
bool unnamed_files_allowed()
{
    static const bool allowed = std::getenv("RAR20_NAMED_TEMPORARIES") == nullptr &&
                                access("/proc/self/fd", X_OK) == 0;
    return allowed;
}

// Errors with which a file system says it has no O_TMPFILE.
bool no_unnamed_files_here(int err)
{
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// ".rar20-" and eight letters or digits: short whatever the final name's
// length, and unlikely to be taken, so that a few attempts find a free one.
void fresh_temp_name(char (&name)[32])
{
    static uint64_t state = 0;
    if (state == 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        state = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
                (static_cast<uint64_t>(getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
    }
    static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::memcpy(name, ".rar20-", 7);
    for (int i = 0; i < 8; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        name[7 + i] = DIGITS[(state >> 33) % 36];
    }
    name[15] = '\0';
}

// Links the open file without a name to `name` in `dir_fd`; fails with
// EEXIST when the name is taken.
int link_unnamed(int fd, int dir_fd, const char* name)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, dir_fd, name, AT_SYMLINK_FOLLOW);
}

constexpr int ATTEMPTS = 100;

}  // namespace

AtomicFile::~AtomicFile()
{
    drop();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_fd_(other.dir_fd_), fd_(other.fd_), step_(other.step_), errno_(other.errno_)
{
    std::memcpy(temp_, other.temp_, sizeof temp_);
    other.fd_ = -1;
    other.temp_[0] = '\0';
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
    if (this != &other) {
        drop();
        dir_fd_ = other.dir_fd_;
        fd_ = other.fd_;
        step_ = other.step_;
        errno_ = other.errno_;
        std::memcpy(temp_, other.temp_, sizeof temp_);
        other.fd_ = -1;
        other.temp_[0] = '\0';
    }
    return *this;
}

bool AtomicFile::fail(Step step, int err)
{
    step_ = step;
    errno_ = err;
    return false;
}

bool AtomicFile::create(int dir_fd, mode_t mode)
{
    drop();
    dir_fd_ = dir_fd;
    step_ = NONE;
    remove_temps_on_signals();
    if (unnamed_files_allowed()) {
        fd_ = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0)
            return true;
        if (!no_unnamed_files_here(errno))
            return fail(CREATE, errno);
    }
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        SignalsHeld held;
        fresh_temp_name(temp_);
        fd_ = openat(dir_fd, temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            remember_temp_name_at(dir_fd, temp_);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    temp_[0] = '\0';
    return fail(CREATE_TEMP, err);
}

// Gives the open file without a name a fresh temporary name, while signals are held.
bool AtomicFile::take_temp_name()
{
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        SignalsHeld held;
        fresh_temp_name(temp_);
        if (link_unnamed(fd_, dir_fd_, temp_) == 0) {
            remember_temp_name_at(dir_fd_, temp_);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    temp_[0] = '\0';
    return fail(LINK, err);
}

bool AtomicFile::park()
{
    if (fd_ < 0)
        return true;
    if (temp_[0] == '\0' && !take_temp_name())
        return false;
    const int closed = close(fd_);
    fd_ = -1;
    return closed == 0 || fail(CLOSE, errno);
}

bool AtomicFile::reopen()
{
    if (fd_ >= 0)
        return true;
    fd_ = openat(dir_fd_, temp_, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd_ >= 0 || fail(REOPEN, errno);
}

bool AtomicFile::commit(const std::string& leaf, bool replace)
{
    SignalsHeld held;
    // A file without a name is linked into place while open: a hard link
    // fails on an existing name, atomically.
    if (temp_[0] == '\0' && !replace) {
        if (link_unnamed(fd_, dir_fd_, leaf.c_str()) != 0) {
            const int err = errno;
            drop();
            return fail(err == EEXIST ? EXISTS : LINK, err);
        }
        const int closed = close(fd_);
        fd_ = -1;
        if (closed == 0)
            return true;
        const int err = errno;
        unlinkat(dir_fd_, leaf.c_str(), 0);
        return fail(CLOSE, err);
    }
    // Otherwise it is renamed from a temporary name, which it first gets.
    if (temp_[0] == '\0' && !take_temp_name()) {
        drop();
        return false;
    }
    if (fd_ >= 0) {
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) {
            const int err = errno;
            drop();
            return fail(CLOSE, err);
        }
    }
    int placed;
    if (replace) {
        placed = renameat(dir_fd_, temp_, dir_fd_, leaf.c_str());
    } else {
        placed = renameat2(dir_fd_, temp_, dir_fd_, leaf.c_str(), RENAME_NOREPLACE);
        if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No atomic no-replace rename here: a hard link fails just the same on an existing name.
            placed = linkat(dir_fd_, temp_, dir_fd_, leaf.c_str(), 0);
            if (placed == 0)
                unlinkat(dir_fd_, temp_, 0);
        }
    }
    if (placed != 0) {
        const int err = errno;
        drop();
        return fail(err == EEXIST ? EXISTS : RENAME, err);
    }
    forget_temp_name_at(dir_fd_, temp_);
    temp_[0] = '\0';
    return true;
}

void AtomicFile::drop()
{
    if (fd_ < 0 && temp_[0] == '\0')
        return;
    SignalsHeld held;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (temp_[0] != '\0') {
        unlinkat(dir_fd_, temp_, 0);
        forget_temp_name_at(dir_fd_, temp_);
    }
    temp_[0] = '\0';
}

std::string link_aside(int dir_fd, const std::string& leaf, int& err)
{
    char name[32];
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        fresh_temp_name(name);
        if (linkat(dir_fd, leaf.c_str(), dir_fd, name, 0) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    err = errno;
    return "";
}

NamesUndo::~NamesUndo()
{
    for (const Step& s : steps_)
        if (!s.aside.empty())
            unlinkat(dir_fd_, s.aside.c_str(), 0);
}

bool NamesUndo::keep(const std::string& leaf)
{
    int err = 0;
    const std::string aside = link_aside(dir_fd_, leaf, err);
    if (aside.empty() && err != EPERM && err != EOPNOTSUPP && err != EMLINK) {
        errno = err;
        return false;
    }
    steps_.push_back({leaf, aside, false});
    return true;
}

void NamesUndo::placed(const std::string& leaf, bool replaced)
{
    if (replaced)
        done(leaf);
    else
        steps_.push_back({leaf, "", true});
}

void NamesUndo::done(const std::string& leaf)
{
    for (Step& s : steps_)
        if (s.leaf == leaf)
            s.done = true;
}

void NamesUndo::roll_back()
{
    for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
        if (!s->done)
            continue;
        if (!s->aside.empty() && renameat(dir_fd_, s->aside.c_str(), dir_fd_, s->leaf.c_str()) == 0)
            s->aside.clear();
        else if (s->aside.empty())
            unlinkat(dir_fd_, s->leaf.c_str(), 0);
        s->done = false;
    }
}
