#include "tools/rar20/output_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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
        if (done <= 0)
            return false;
        bytes += done;
        n -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

}  // namespace

OutputFiles::OutputFiles(const std::string& archive, bool overwrite) : archive_(archive), overwrite_(overwrite)
{
    const size_t slash = archive.rfind('/');
    if (slash != std::string::npos)
        folder_ = archive.substr(0, slash + 1);
}

OutputFiles::~OutputFiles()
{
    volumes_.clear();
    if (folder_fd_ >= 0)
        ::close(folder_fd_);
}

std::string OutputFiles::name_of(uint32_t index) const
{
    return index == 0 ? archive_ : volume_name(archive_, index);
}

// Every volume's name is the archive's folder and a name of its own.
std::string OutputFiles::leaf_of(const std::string& name) const
{
    return name.substr(folder_.size());
}

bool OutputFiles::fail(const std::string& name, int err)
{
    error_ = "cannot write '" + name + "': " + std::strerror(err);
    return false;
}

bool OutputFiles::fail(const std::string& name, const AtomicFile& v)
{
    if (v.failed_step() == AtomicFile::EXISTS) {
        error_ = "'" + name + "' exists (use -o to replace it)";
        return false;
    }
    return fail(name, v.failed_errno());
}

bool OutputFiles::target_of(const std::string& name, Target& t)
{
    t = Target{};
    struct stat st {};
    const int got = folder_fd_ >= 0 ? ::fstatat(folder_fd_, leaf_of(name).c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                    : ::lstat(name.c_str(), &st);
    if (got != 0) {
        const int err = errno;
        return err == ENOENT || fail(name, err);
    }
    if (S_ISLNK(st.st_mode))
        error_ = "'" + name + "' is a symbolic link; refused";
    else if (!S_ISREG(st.st_mode))
        error_ = "'" + name + "' exists and is not a regular file";
    else if (!overwrite_)
        error_ = "'" + name + "' exists (use -o to replace it)";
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
        error_ = "too many volumes: their names end at " + volume_name(archive_, index - 1);
        return false;
    }
    if (index != volumes_.size())
        return fail(name_of(index), EINVAL);
    if (!open_folder())
        return false;
    if (!volumes_.empty()) {
        // The finished volume waits under a temporary name, its descriptor closed.
        AtomicFile& last = volumes_.back();
        if (::fsync(last.fd()) != 0) {
            const int err = errno;
            return fail(name_of(index - 1), err);
        }
        if (!last.park())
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
    if (pwrite_all(volumes_.back().fd(), bytes, n, offset))
        return true;
    const int err = errno;
    return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
}

bool OutputFiles::rewind(uint32_t index, uint64_t offset)
{
    while (volumes_.size() > index + 1u)
        volumes_.pop_back();
    AtomicFile& v = volumes_.back();
    if (v.reopen() && ::ftruncate(v.fd(), static_cast<off_t>(offset)) == 0 &&
        ::lseek(v.fd(), static_cast<off_t>(offset), SEEK_SET) >= 0)
        return true;
    const int err = v.failed_step() == AtomicFile::REOPEN ? v.failed_errno() : errno;
    return fail(name_of(index), err);
}

// Moves one volume to its name; a name it creates goes to `created`.
bool OutputFiles::place(AtomicFile& v, const std::string& name, std::vector<std::string>& created)
{
    Target t;
    if (!target_of(name, t))
        return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = t.exists ? t.mode : 0666 & ~mask;
    if (!v.reopen())
        return fail(name, v);
    if (::fchmod(v.fd(), mode) != 0) {
        const int err = errno;
        return fail(name, err);
    }
    // A replaced file stays whole until the new one takes its name; a new
    // name never replaces a file that appeared meanwhile.
    if (!v.commit(leaf_of(name), t.exists))
        return fail(name, v);
    if (!t.exists)
        created.push_back(name);
    return true;
}

bool OutputFiles::commit()
{
    if (volumes_.empty())
        return fail(archive_, EINVAL);
    if (::fsync(volumes_.back().fd()) != 0) {
        const int err = errno;
        return fail(name_of(static_cast<uint32_t>(volumes_.size() - 1)), err);
    }
    SignalsHeld held;
    std::vector<std::string> created;
    for (uint32_t k = 0; k < volumes_.size(); ++k) {
        if (!place(volumes_[k], name_of(k), created)) {
            // Names this commit created go again; replaced files can't come back.
            for (const std::string& n : created)
                ::unlinkat(folder_fd_, leaf_of(n).c_str(), 0);
            return false;
        }
    }
    volumes_.clear();
    return true;
}
