/*
 * Writes an archive of one or more volumes so that the real names appear only at commit. Volumes
 * are begun in order from 0, and volumes_[k] is volume k; writes go to the last one, and rewind
 * can step back to an earlier one. Until commit the data sits in files without a name or under
 * temporary names in the archive's folder. A failing step returns false with the reason in error_,
 * and the destructor drops whatever wasn't committed.
 */
#include "tools/rar20/output_files.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/rar20/common.h"
#include "tools/rar20/temp_files.h"

namespace {

// Loops over short writes and retries when a signal interrupts. pwrite leaves the descriptor's
// position alone, so sequential writes carry on afterwards from where they were.
bool pwrite_all(int fd, const uint8_t* bytes, size_t n, uint64_t offset)
{
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        n -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

// ".rar20-" and eight letters or digits: short, whatever the archive's name.
std::string temp_leaf()
{
    // Seeded once per process and then advanced by every call, so a retry after a taken name gets
    // a different one.
    static uint64_t state = 0;
    if (state == 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        state = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
                (static_cast<uint64_t>(getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
    }
    static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string leaf = ".rar20-";
    for (int i = 0; i < 8; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper bits are used because the low bits of such a generator repeat quickly; the
        // remainder 0 to 35 indexes the 26 letters and 10 digits.
        leaf += DIGITS[(state >> 33) % 36];
    }
    return leaf;
}

std::string proc_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

OutputFiles::OutputFiles(const std::string& archive, bool overwrite) : archive_(archive), overwrite_(overwrite)
{
    // "out/a.rar" gives folder_ "out/", slash included, so a leaf can be appended directly;
    // without a slash folder_ stays empty. Temporary files share the archive's folder because link
    // and rename can't cross file systems.
    const size_t slash = archive.rfind('/');
    if (slash != std::string::npos)
        folder_ = archive.substr(0, slash + 1);
}

OutputFiles::~OutputFiles()
{
    for (Volume& v : volumes_)
        drop(v);
}

std::string OutputFiles::name_of(uint32_t index) const
{
    return index == 0 ? archive_ : volume_name(archive_, index);
}

// Always returns false, so callers can return its result. They copy errno before building the
// name, since that work may change it.
bool OutputFiles::fail(const std::string& name, int err)
{
    error_ = "cannot write '" + name + "': " + std::strerror(err);
    return false;
}

// A missing name succeeds with t.exists false; an existing file succeeds only when it is regular
// and overwriting is on. lstat looks at a symbolic link itself, not at what it points to.
bool OutputFiles::target_of(const std::string& name, Target& t)
{
    t = Target{};
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) {
        const int err = errno;
        return err == ENOENT || fail(name, err);
    }
    if (S_ISLNK(st.st_mode))
        error_ = "'" + name + "' is a symbolic link; refused";
    else if (!S_ISREG(st.st_mode))
        error_ = "'" + name + "' exists and is not a regular file";
    else if (!overwrite_)
        error_ = "'" + name + "' exists (use -o to replace it)";
    // A message set above marks the refusal, so error_ has to be empty on entry for a target to be
    // accepted.
    if (!error_.empty())
        return false;
    t.exists = true;
    t.mode = st.st_mode & 0777;
    return true;
}

// Lets a caller learn of a refused archive name before doing any work. Only the first volume's
// name is tested; place() tests each name again at commit.
bool OutputFiles::check_target()
{
    Target t;
    return target_of(archive_, t);
}

// A file without a name where the system allows one (and /proc lets us name
// it later), else one under a temporary name.
bool OutputFiles::create_volume(Volume& v)
{
    const std::string folder = folder_.empty() ? "." : folder_;
    // Mode 0600 keeps the unfinished data private to its owner; place() sets the final mode.
    v.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (v.fd >= 0 && ::access(proc_path(v.fd).c_str(), F_OK) == 0)
        return true;
    if (v.fd >= 0)
        ::close(v.fd);
    return take_temp_name(v, [&v](const std::string& temp) {
        v.fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return v.fd >= 0;
    });
}

// Gives a volume without a name a temporary one.
bool OutputFiles::name_volume(Volume& v)
{
    // A volume already under a temporary name keeps it. Otherwise the /proc entry is a link to the
    // open file, and AT_SYMLINK_FOLLOW makes linkat name that file instead of the entry.
    if (!v.temp.empty())
        return true;
    const std::string unnamed = proc_path(v.fd);
    return take_temp_name(v, [&unnamed](const std::string& temp) {
        return ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}

// Tries fresh temporary names beside the archive until `make` creates one
// (failing with EEXIST means the name is taken), and remembers it for the
// signal handler; signals wait while a name exists unremembered.
bool OutputFiles::take_temp_name(Volume& v, const std::function<bool(const std::string&)>& make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = folder_ + temp_leaf();
        SignalsHeld held;
        if (make(temp)) {
            v.temp = temp;
            remember_temp_name(temp);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    return fail(archive_, err);
}

// Can be called again on a volume already dropped or placed: once fd is -1 and temp is empty it
// does nothing. A file without a name disappears with its last descriptor.
void OutputFiles::drop(Volume& v)
{
    if (v.fd >= 0)
        ::close(v.fd);
    v.fd = -1;
    if (!v.temp.empty()) {
        SignalsHeld held;
        ::unlink(v.temp.c_str());
        forget_temp_name(v.temp);
        v.temp.clear();
    }
}

bool OutputFiles::begin_volume(uint32_t index)
{
    if (name_of(index).empty()) {
        error_ = "too many volumes: their names end at " + volume_name(archive_, index - 1);
        return false;
    }
    // Volumes can't be skipped or begun twice: with two in volumes_, only index 2 is accepted.
    if (index != volumes_.size())
        return fail(name_of(index), EINVAL);
    if (!volumes_.empty()) {
        // The finished volume waits under a temporary name, its descriptor closed.
        Volume& last = volumes_.back();
        // Synced here because commit() syncs just the last volume.
        if (::fsync(last.fd) != 0) {
            const int err = errno;
            return fail(name_of(index - 1), err);
        }
        // Must come before the close, which would otherwise discard a file that has no name.
        if (!name_volume(last))
            return false;
        ::close(last.fd);
        last.fd = -1;
    }
    volumes_.emplace_back();
    return create_volume(volumes_.back());
}

bool OutputFiles::write(const uint8_t* bytes, size_t n)
{
    if (write_all(volumes_.back().fd, bytes, n))
        return true;
    const int err = errno;
    return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
}

bool OutputFiles::write_at(uint64_t offset, const uint8_t* bytes, size_t n)
{
    if (pwrite_all(volumes_.back().fd, bytes, n, offset))
        return true;
    const int err = errno;
    return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
}

// Drops the volumes after `index` and cuts that one to `offset` bytes. With volumes 0 to 3,
// rewind(1, 500) drops 3 and 2, then leaves volume 1 with 500 bytes. `index` must be a volume
// already begun.
bool OutputFiles::rewind(uint32_t index, uint64_t offset)
{
    while (volumes_.size() > index + 1u) {
        drop(volumes_.back());
        volumes_.pop_back();
    }
    Volume& v = volumes_.back();
    // begin_volume() closed this one after giving it a temporary name, so it is reopened by that
    // name.
    if (v.fd < 0)
        v.fd = ::open(v.temp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // ftruncate doesn't move the file position, so the seek is needed for the next write to land
    // at `offset`.
    if (v.fd >= 0 && ::ftruncate(v.fd, static_cast<off_t>(offset)) == 0 &&
        ::lseek(v.fd, static_cast<off_t>(offset), SEEK_SET) >= 0)
        return true;
    const int err = errno;
    return fail(name_of(index), err);
}

// Moves one volume to its name; a name it creates goes to `created`.
bool OutputFiles::place(Volume& v, const std::string& name, std::vector<std::string>& created)
{
    Target t;
    if (!target_of(name, t))
        return false;
    // The mask can only be read by setting it, so it is put back at once. A new file under mask
    // 022 gets 0666 & ~022 = 0644; a replacement takes the old file's permission bits.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = t.exists ? t.mode : 0666 & ~mask;
    const bool mode_set = v.fd >= 0 ? ::fchmod(v.fd, mode) == 0 : ::chmod(v.temp.c_str(), mode) == 0;
    if (!mode_set) {
        const int err = errno;
        return fail(name, err);
    }
    if (t.exists) {
        // Replaced in one step: the old file stays whole until the new one takes its name.
        if (!name_volume(v))
            return false;
        if (::rename(v.temp.c_str(), name.c_str()) != 0) {
            const int err = errno;
            return fail(name, err);
        }
        forget_temp_name(v.temp);
        v.temp.clear();
        return true;
    }
    // A link never replaces a file that appeared meanwhile.
    const int linked = v.temp.empty()
                           ? ::linkat(AT_FDCWD, proc_path(v.fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW)
                           : ::link(v.temp.c_str(), name.c_str());
    if (linked != 0) {
        const int err = errno;
        if (err != EEXIST)
            return fail(name, err);
        error_ = "'" + name + "' exists (use -o to replace it)";
        return false;
    }
    // Recorded as soon as the name exists, so commit() can remove it if a later volume fails.
    created.push_back(name);
    if (!v.temp.empty()) {
        ::unlink(v.temp.c_str());
        forget_temp_name(v.temp);
        v.temp.clear();
    }
    return true;
}

bool OutputFiles::commit()
{
    if (volumes_.empty())
        return fail(archive_, EINVAL);
    if (::fsync(volumes_.back().fd) != 0) {
        const int err = errno;
        return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
    }
    // Held until the function returns, so a handled signal can't stop the run with only some
    // volumes in place.
    SignalsHeld held;
    std::vector<std::string> created;
    for (uint32_t k = 0; k < volumes_.size(); ++k) {
        if (!place(volumes_[k], name_of(k), created)) {
            // Names this commit created go again; replaced files can't come back.
            for (const std::string& n : created)
                ::unlink(n.c_str());
            return false;
        }
    }
    // Placed volumes have no temporary name left, so this closes descriptors still open and leaves
    // the final names alone.
    for (Volume& v : volumes_)
        drop(v);
    volumes_.clear();
    return true;
}
