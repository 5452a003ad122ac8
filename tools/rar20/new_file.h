// The files rar20 x writes. Each gets its name only when it is complete:
// until then it has none (O_TMPFILE, linked into place at the end) where the
// file system allows it, or else a short temporary name that the handler of
// SIGINT, SIGTERM and SIGHUP removes (temp_files.h). So nothing named is left behind by a
// failed or interrupted run. One file is written at a time.
#pragma once
#include <string>

struct NewFile {
    int dir_fd = -1;
    int fd = -1;
    char temp[64] = "";  // its temporary name inside dir_fd, when it has one
};

// Creates the file in the directory `dir_fd`; on failure `why` says why.
bool new_file_create(NewFile& f, int dir_fd, std::string& why);

// Closes the finished file and gives it the name `leaf`: over an existing
// file only with `overwrite`, and then a symbolic link in its place is
// replaced, not followed. No signal cuts this short. On failure nothing is
// left behind.
bool new_file_commit(NewFile& f, const std::string& leaf, bool overwrite, std::string& why);

// Drops an unfinished file: closes it and removes its temporary name.
void new_file_drop(NewFile& f);
