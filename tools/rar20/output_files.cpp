/*
 * Collects an archive, or the volumes of a set, in files without their final names and puts them
 * all in place in one commit that can be rolled back. A file's position in volumes_ is its volume
 * index, and data goes only to the last one, so volumes must be begun in order and before any
 * write. Each volume is synced when the next one begins, the last at the commit. A failure leaves
 * its text in error_ and returns false; errno is saved before a message is built, since building
 * it may change errno.
 */
#include "tools/rar20/output_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/rar20/common.h"
#include "tools/rar20/temp_files.h"

namespace {

bool pwrite_all(int fd, const uint8_t* bytes, size_t n, uint64_t offset)
{
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, or the loop might not end.
        if (done <= 0)
            return false;
        // After a short write only the rest is tried again: with 4 of 10 bytes done at offset 100,
        // 6 bytes follow at 104.
        bytes += done;
        n -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

// How many finished volumes may stay open. A set has at most 901 volumes;
// the soft limit on descriptors is raised towards that where the hard limit
// allows, and a few descriptors are left for everything else.
size_t open_volumes_allowed()
{
    // Worked out once per process, since it may change the process's own limit. A soft limit of
    // 256 under a hard limit of 4096 is raised to 1024 and allows 992 volumes; under a hard limit
    // of 512 it allows 480. With 0 every finished volume is parked.
    static const size_t allowed = [] {
        constexpr rlim_t WANTED = 1024;
        constexpr rlim_t OTHERS = 32;
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return size_t{0};
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < WANTED &&
            (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur)) {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > WANTED ? WANTED : limit.rlim_max;
            // If raising fails, limit keeps the old values and the count below follows from those.
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                limit = raised;
        }
        if (limit.rlim_cur == RLIM_INFINITY)
            return size_t{WANTED};
        return limit.rlim_cur > OTHERS ? static_cast<size_t>(limit.rlim_cur - OTHERS) : size_t{0};
    }();
    return allowed;
}

}  // namespace

OutputFiles::OutputFiles(const std::string& archive, bool overwrite, bool volume_set)
    : archive_(archive), overwrite_(overwrite), volume_set_(volume_set)
{
    // The slash stays in folder_, so "a/b.rar" gives "a/" and leaf_of only has to cut off that
    // many characters.
    const size_t slash = archive.rfind('/');
    if (slash != std::string::npos)
        folder_ = archive.substr(0, slash + 1);
}

OutputFiles::~OutputFiles()
{
    // The files go before the folder's descriptor, because they were created relative to it and
    // dropping one may still need it.
    volumes_.clear();
    if (folder_fd_ >= 0)
        ::close(folder_fd_);
}

std::string OutputFiles::name_of(uint32_t index) const
{
    // An empty result means the names have run out; begin_volume and the search for stale volumes
    // in commit both rely on it.
    return index == 0 ? archive_ : volume_name(archive_, index);
}

// Every volume's name is the archive's folder and a name of its own.
std::string OutputFiles::leaf_of(const std::string& name) const
{
    return name.substr(folder_.size());
}

bool OutputFiles::fail(const std::string& name, int err)
{
    error_ = "cannot write '" + message_name(name) + "': " + std::strerror(err);
    return false;
}

bool OutputFiles::fail(const std::string& name, const AtomicFile& v)
{
    if (v.failed_step() == AtomicFile::EXISTS) {
        error_ = "'" + message_name(name) + "' exists (use -o to replace it)";
        return false;
    }
    return fail(name, v.failed_errno());
}

bool OutputFiles::target_of(const std::string& name, Target& t, bool stale)
{
    t = Target{};
    struct stat st {};
    // Before the folder is open the path is looked up as given; afterwards the lookup goes through
    // the held descriptor, so it concerns the same folder the volumes are made in. Neither call
    // follows a link in the last part.
    const int got = folder_fd_ >= 0 ? ::fstatat(folder_fd_, leaf_of(name).c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                    : ::lstat(name.c_str(), &st);
    if (got != 0) {
        const int err = errno;
        // A missing file is the good case: the name is free and t.exists stays false.
        return err == ENOENT || fail(name, err);
    }
    // The kind of file is tested before overwrite_, so -o doesn't let a link or a folder through.
    if (S_ISLNK(st.st_mode))
        error_ = "'" + message_name(name) + "' is a symbolic link; refused";
    else if (!S_ISREG(st.st_mode))
        error_ = "'" + message_name(name) + "' exists and is not a regular file";
    else if (!overwrite_ && stale)
        error_ = "'" + message_name(name) +
                 "' exists and would be read as a volume of the new set (use -o to remove it)";
    else if (!overwrite_)
        error_ = "'" + message_name(name) + "' exists (use -o to replace it)";
    // error_ doubles as the sign of refusal here, so it must be empty on entry; an earlier failure
    // would make a good target look refused.
    if (!error_.empty())
        return false;
    t.exists = true;
    t.mode = st.st_mode & 0777;
    return true;
}

bool OutputFiles::check_target()
{
    Target t;
    return target_of(archive_, t);
}

// The folder every volume is made in and named in, held open from the first
// volume to the commit.
bool OutputFiles::open_folder()
{
    if (folder_fd_ >= 0)
        return true;
    folder_fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder_fd_ >= 0 || fail(archive_, errno);
}

bool OutputFiles::begin_volume(uint32_t index)
{
    if (name_of(index).empty()) {
        error_ = "too many volumes: their names end at " + message_name(volume_name(archive_, index - 1));
        return false;
    }
    // The index must be the next free position: with three volumes begun only 3 is accepted.
    if (index != volumes_.size())
        return fail(name_of(index), EINVAL);
    if (!open_folder())
        return false;
    if (!volumes_.empty()) {
        AtomicFile& last = volumes_.back();
        if (::fsync(last.fd()) != 0) {
            const int err = errno;
            return fail(name_of(index - 1), err);
        }
        // The count includes the volume just finished. With 2 allowed, the third one finished
        // makes it 3 and is parked, while the first two stay open.
        size_t open = 0;
        for (const AtomicFile& v : volumes_)
            open += v.fd() >= 0 ? 1 : 0;
        // The finished volume stays open without a name while descriptors
        // last; else it waits under a temporary name, its descriptor closed.
        if ((!last.unnamed() || open > open_volumes_allowed()) && !last.park())
            return fail(archive_, last);
    }
    volumes_.emplace_back();
    // Readable by no one else until it is placed.
    return volumes_.back().create(folder_fd_, 0600) || fail(archive_, volumes_.back());
}

bool OutputFiles::write(const uint8_t* bytes, size_t n)
{
    if (write_all(volumes_.back().fd(), bytes, n))
        return true;
    const int err = errno;
    return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
}

bool OutputFiles::write_at(uint64_t offset, const uint8_t* bytes, size_t n)
{
    // pwrite leaves the file position alone, so a later write() still carries on where the last
    // one ended.
    if (pwrite_all(volumes_.back().fd(), bytes, n, offset))
        return true;
    const int err = errno;
    return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
}

bool OutputFiles::rewind(uint32_t index, uint64_t offset)
{
    // The index must belong to a volume already begun. Going back to 2 with five volumes drops 4
    // and 3.
    while (volumes_.size() > index + 1u)
        volumes_.pop_back();
    AtomicFile& v = volumes_.back();
    // The volume may be waiting closed, so it is reopened first. Truncating doesn't move the file
    // position; without the seek the next write could leave a gap of zeros.
    if (v.reopen() && ::ftruncate(v.fd(), static_cast<off_t>(offset)) == 0 &&
        ::lseek(v.fd(), static_cast<off_t>(offset), SEEK_SET) >= 0)
        return true;
    // A failed reopen keeps its own error number in v, while the other two calls leave theirs in
    // errno.
    const int err = v.failed_step() == AtomicFile::REOPEN ? v.failed_errno() : errno;
    return fail(name_of(index), err);
}

bool OutputFiles::commit()
{
    if (volumes_.empty())
        return fail(archive_, EINVAL);
    if (::fsync(volumes_.back().fd()) != 0) {
        const int err = errno;
        return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
    }
    const auto count = static_cast<uint32_t>(volumes_.size());
    std::vector<Target> targets(count);
    for (uint32_t k = 0; k < count; ++k)
        if (!target_of(name_of(k), targets[k]))
            return false;
    std::vector<std::string> stale;
    // The search runs until the names end, not to the first gap, so an old .r05 is found even when
    // .r04 is missing.
    for (uint32_t k = count; volume_set_ && !name_of(k).empty(); ++k) {
        Target t;
        if (!target_of(name_of(k), t, true))
            return false;
        if (t.exists)
            stale.push_back(name_of(k));
    }

    // Held until the function returns, so a roll-back is covered as well.
    SignalsHeld held;
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (uint32_t k = 0; k < count; ++k) {
        AtomicFile& v = volumes_[k];
        // A volume that waits closed is closed again: there may be more of
        // them than descriptors.
        const bool waiting = v.fd() < 0;
        if (!v.reopen())
            return fail(name_of(k), v);
        // The files were created with 0600 and get their final mode before they get their names.
        // With a umask of 022 a new file gets 0644, while a replaced one passes on its own bits.
        if (::fchmod(v.fd(), targets[k].exists ? targets[k].mode : 0666 & ~mask) != 0) {
            const int err = errno;
            return fail(name_of(k), err);
        }
        if (waiting && !v.park())
            return fail(name_of(k), v);
    }
    NamesUndo undo(folder_fd_);
    for (uint32_t k = 0; k < count; ++k) {
        // Every old file, stale ones included, is kept before the first name changes, so a failure
        // here returns with no volume placed and needs no roll_back.
        if (targets[k].exists && !undo.keep(leaf_of(name_of(k)))) {
            const int err = errno;
            return fail(name_of(k), err);
        }
    }
    for (const std::string& name : stale) {
        if (!undo.keep(leaf_of(name))) {
            const int err = errno;
            return fail(name, err);
        }
    }
    // A replaced file stays whole until the new one takes its name; a new
    // name never replaces a file that appeared meanwhile.
    for (uint32_t k = 0; k < count; ++k) {
        if (!volumes_[k].commit(leaf_of(name_of(k)), targets[k].exists)) {
            undo.roll_back();
            return fail(name_of(k), volumes_[k]);
        }
        undo.placed(leaf_of(name_of(k)), targets[k].exists);
    }
    // Old volumes go only once the whole new set is in place, and a failure here still undoes the
    // placed names.
    for (const std::string& name : stale) {
        if (::unlinkat(folder_fd_, leaf_of(name).c_str(), 0) != 0) {
            const int err = errno;
            undo.roll_back();
            return fail(name, err);
        }
        undo.done(leaf_of(name));
    }
    // Nothing is left for the destructor to drop, and a second commit() would fail as having no
    // volumes.
    volumes_.clear();
    return true;
}
