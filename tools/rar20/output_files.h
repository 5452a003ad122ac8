// The files rar20 a writes: an archive, or the volumes of a set. Each is
// written as a file without a name (O_TMPFILE) in the archive's folder, or,
// where the system has none, under a short temporary name that a signal
// removes (temp_files.h). A finished volume waits under such a name while
// the next one is written. Nothing gets its real name before commit().
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "archive/pack/pack_archive.h"

class OutputFiles : public ArchiveSink {
public:
    // `archive` is the name of the archive or of a set's first volume. An
    // existing file of the same name is replaced only when `overwrite` is set.
    OutputFiles(const std::string& archive, bool overwrite);
    // Removes whatever was not committed.
    ~OutputFiles() override;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Whether the archive's own name may be written: refuses a symbolic
    // link, something that is not a regular file, and an existing file
    // without `overwrite`. Checked again for every volume at commit().
    bool check_target();

    bool begin_volume(uint32_t index) override;
    bool write(const uint8_t* bytes, size_t n) override;
    bool write_at(uint64_t offset, const uint8_t* bytes, size_t n) override;
    bool rewind(uint32_t index, uint64_t offset) override;
    std::string error() const override { return error_; }

    // Gives every volume its name: a new file gets the umask's permissions, a
    // replaced one keeps its permission bits. No signal cuts this short.
    bool commit();

private:
    struct Volume {
        int fd = -1;        // open while the volume is written
        std::string temp;   // its temporary name; empty while it has none
    };
    struct Target {
        bool exists = false;
        mode_t mode = 0;
    };

    std::string name_of(uint32_t index) const;
    bool target_of(const std::string& name, Target& t);
    bool create_volume(Volume& v);
    bool name_volume(Volume& v);
    bool take_temp_name(Volume& v, const std::function<bool(const std::string&)>& make);
    bool place(Volume& v, const std::string& name, std::vector<std::string>& created);
    void drop(Volume& v);
    bool fail(const std::string& name, int err);

    std::string archive_;
    std::string folder_;  // with its trailing slash, "" for the current folder
    bool overwrite_;
    std::vector<Volume> volumes_;
    std::string error_;
};
