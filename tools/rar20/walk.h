// What rar20 a and u add for the names on their command line: a file as
// itself; a folder as a directory entry followed by everything under it,
// each folder's names sorted byte by byte, empty folders included.
// Inside a folder nothing is followed: a symbolic link is skipped, and so is
// anything that is neither a file nor a folder (a device, a FIFO, a socket),
// each with a message on standard error.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

struct AddItem {
    std::string path;  // as given, then joined with '/'
    struct stat st;    // as found (lstat inside a folder)
    bool in_folder;    // a folder, or found in one; false for a file named on the command line
};

// The files never to add, by device and inode: the archive being replaced
// and its volumes.
using FileIds = std::vector<std::pair<dev_t, ino_t>>;

// Expands `names` in order into `out`. Leaves out what -x excludes
// (excluded_name, common.h: a folder so left out is not entered) and, with a
// message, what `never` holds. A folder named "." gets no entry of its own.
// False, with `why`, when a folder can't be opened or listed: nothing is
// added then (a file that can't be read is refused where it is opened).
bool collect_inputs(const std::vector<std::string>& names, const FileIds& never, std::vector<AddItem>& out,
                    std::string& why);
