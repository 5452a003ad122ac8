/*
 * Turns command-line names into the flat, ordered list of items to pack. collect_inputs takes the
 * names one by one: a plain file goes straight to the list, while a folder is opened and handed to
 * walk_folder, which calls itself for each subfolder. Both append to the same `out` and consult
 * the same `never` list. A failure stops the whole expansion through `why`, with the items found
 * so far still in `out`; a skip is only reported and the walk goes on.
 */
#include "tools/rar20/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "tools/rar20/common.h"

namespace {

bool listed_never(const FileIds& never, const struct stat& st)
{
    // Comparing device and inode rather than paths also catches the archive under a hard link or
    // another spelling of its path.
    return std::find(never.begin(), never.end(), std::make_pair(st.st_dev, st.st_ino)) != never.end();
}

// The last part of a path without trailing slashes.
std::string last_part(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder's path joined with one of its names; "." adds nothing, so that
// `a arc.rar .` stores names without a leading "./".
std::string joined(const std::string& folder, const std::string& name)
{
    if (folder == ".")
        return name;
    return folder + "/" + name;
}

void skipped(const std::string& path, const char* why)
{
    report_error("skipping '" + message_name(path) + "': " + why);
}

// Adds what is inside the open folder `fd` (which it closes), sorted.
bool walk_folder(int fd, const std::string& path, const FileIds& never, std::vector<AddItem>& out,
                 std::string& why)
{
    // On success the stream owns `fd` and closedir closes it; only on failure must it be closed
    // here.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        why = "cannot list '" + message_name(path) + "': " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each name because push_back may change it.
    errno = 0;
    while (const struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
        errno = 0;
    }
    if (errno != 0) {
        why = "cannot list '" + message_name(path) + "': " + std::strerror(errno);
        ::closedir(d);
        return false;
    }
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string& name : names) {
        const std::string child = joined(path, name);
        AddItem item{child, {}, true};
        if (::fstatat(::dirfd(d), name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone since it was listed
            why = "cannot read '" + message_name(child) + "': " + std::strerror(errno);
            // Breaking instead of returning lets closedir below run.
            ok = false;
            break;
        }
        if (excluded_name(child))
            continue;
        if (listed_never(never, item.st)) {
            skipped(child, "the archive itself");
            continue;
        }
        if (S_ISLNK(item.st.st_mode)) {
            skipped(child, "a symbolic link, not followed");
        } else if (S_ISREG(item.st.st_mode)) {
            out.push_back(item);
        } else if (S_ISDIR(item.st.st_mode)) {
            // Opening relative to the parent, with O_NOFOLLOW, makes this fail if the folder was
            // swapped for a link after fstatat. The parent stays open meanwhile, so each nesting
            // level holds a descriptor.
            const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                why = "cannot open folder '" + message_name(child) + "': " + std::strerror(errno);
                ok = false;
                break;
            }
            // Pushed before descending, so a folder precedes its contents: `d`, `d/a`, `d/b`,
            // `d/b/c`.
            out.push_back(item);
            if (!walk_folder(sub, child, never, out, why)) {
                ok = false;
                break;
            }
        } else {
            skipped(child, "not a regular file or folder");
        }
    }
    ::closedir(d);
    return ok;
}

}  // namespace

bool collect_inputs(const std::vector<std::string>& names, const FileIds& never, std::vector<AddItem>& out,
                    std::string& why)
{
    for (const std::string& given : names) {
        std::string path = given;
        // `docs//` becomes `docs`, but a lone `/` is kept.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        AddItem item{path, {}, false};
        // A name on the command line is followed, as any program follows it.
        if (::stat(path.c_str(), &item.st) != 0 || !S_ISDIR(item.st.st_mode)) {
            // Files, and what can't be read, are judged where they are opened.
            if (excluded_name(path))
                continue;
            if (::stat(path.c_str(), &item.st) == 0 && listed_never(never, item.st))
                skipped(path, "the archive itself");
            else
                out.push_back(item);
            continue;
        }
        if (excluded_name(path))
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open folder '" + message_name(path) + "': " + std::strerror(errno);
            return false;
        }
        item.in_folder = true;
        // `docs/.` gets no entry either, yet its contents are still walked.
        if (last_part(path) != ".")
            out.push_back(item);
        if (!walk_folder(fd, path, never, out, why))
            return false;
    }
    return true;
}
