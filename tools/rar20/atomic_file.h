// The one way rar20 writes a file, for x's entries and a's archives and
// volumes alike: the file is made inside an open directory and gets its name
// only when it is complete, so a failed or interrupted run leaves nothing
// named behind. Until then it has no name at all (O_TMPFILE, linked into
// place at the end) where the file system and /proc allow it, or else a short
// temporary name, ".rar20-" and eight letters or digits, that the handler of
// SIGINT, SIGQUIT, SIGTERM and SIGHUP removes (temp_files.h).
#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

class AtomicFile {
public:
    // The step that failed, so that each command can word its message.
    enum Step {
        NONE,
        CREATE,       // making the file without a name
        CREATE_TEMP,  // making it under a temporary name
        LINK,         // giving a file without a name a name
        CLOSE,        // closing it: the last of its bytes could not be written
        RENAME,       // moving it to its name
        EXISTS,       // its name is taken and may not be replaced
        REOPEN,       // opening a waiting file again
    };

    AtomicFile() = default;
    // Drops the file unless it was committed.
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Makes the file, open for writing, in the directory `dir_fd`, which
    // must stay open while this file is uncommitted. `mode` is its mode
    // (less the umask) until the caller changes it.
    bool create(int dir_fd, mode_t mode);
    // The open descriptor, or -1 while the file waits closed.
    int fd() const { return fd_; }
    // Whether it is open without any name: closing it would drop it.
    bool unnamed() const { return fd_ >= 0 && temp_[0] == '\0'; }

    // Gives the file a temporary name, if it has none, and closes it: a
    // finished volume waits so while the next is written.
    bool park();
    // Opens a waiting file again, for writing.
    bool reopen();

    // Closes the file and gives it the name `leaf` in its directory: over an
    // existing file only with `replace`, and then in one step (the old file
    // stays whole until the new one takes its name) and replacing a symbolic
    // link rather than following it; without `replace` a name that is taken,
    // even one that appeared meanwhile, fails with EXISTS. No signal cuts
    // this short. On failure the file is dropped.
    bool commit(const std::string& leaf, bool replace);

    // Closes the file and removes its temporary name.
    void drop();

    Step failed_step() const { return step_; }
    int failed_errno() const { return errno_; }

private:
    bool fail(Step step, int err);
    bool take_temp_name();

    int dir_fd_ = -1;
    int fd_ = -1;
    char temp_[32] = "";  // its temporary name inside dir_fd_, when it has one
    Step step_ = NONE;
    int errno_ = 0;
};

// A second name for the existing file `leaf` of `dir_fd` (a hard link under a
// fresh temporary name), so that the file can be put back after `leaf` has
// been replaced or removed. Returns the name, or "" with `err` set (EPERM or
// EOPNOTSUPP where the file system has no hard links).
std::string link_aside(int dir_fd, const std::string& leaf, int& err);

// What a commit of several files has done to the names of their folder, so
// that a commit that fails can be undone. A file it replaces or removes
// first gets a second name (link_aside), which takes its name back on
// failure and goes when this is destroyed.
class NamesUndo {
public:
    explicit NamesUndo(int dir_fd) : dir_fd_(dir_fd) {}
    // Removes the second names still held.
    ~NamesUndo();
    NamesUndo(const NamesUndo&) = delete;
    NamesUndo& operator=(const NamesUndo&) = delete;

    // Keeps the existing file `leaf` under a second name; false with errno
    // set when that fails for another reason than a file system without hard
    // links (where the file can't come back).
    bool keep(const std::string& leaf);
    // `leaf` now holds a new file, which replaced the one kept before or took a free name.
    void placed(const std::string& leaf, bool replaced);
    // `leaf`, kept before, is gone or replaced.
    void done(const std::string& leaf);
    // Puts back every file replaced or removed, and removes every new file
    // that has no old one to give its name back to.
    void roll_back();

private:
    struct Step {
        std::string leaf;
        std::string aside;  // its second name; "" for a name the commit created
        bool done;
    };
    int dir_fd_;
    std::vector<Step> steps_;
};
