// The files rar20 a writes: an archive, or the volumes of a set, each an
// AtomicFile in the archive's folder (atomic_file.h). A finished volume stays
// open without a name while the next ones are written, so that not even
// SIGKILL leaves it behind; where the file system can't hold files without a
// name, or the descriptors a process may have run short, it waits closed
// under a temporary name. Nothing gets its real name before commit(), which
// replaces an old set whole or not at all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "archive/pack/pack_archive.h"
#include "tools/rar20/atomic_file.h"

class OutputFiles : public ArchiveSink {
public:
    // `archive` is the name of the archive or of a set's first volume
    // (`volume_set`). An existing file of the same name is replaced only when
    // `overwrite` is set.
    OutputFiles(const std::string& archive, bool overwrite, bool volume_set);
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
    // replaced one keeps its permission bits. For a set, every later volume
    // name an old set left (NAME.rNN past the new last volume, which a reader
    // would take for the new set's next volume) is removed, with `overwrite`,
    // or refused. Every name is checked before the first is touched, and a
    // commit that fails puts back what it replaced or removed. No signal cuts
    // this short.
    bool commit();

private:
    struct Target {
        bool exists = false;
        mode_t mode = 0;
    };

    std::string name_of(uint32_t index) const;
    std::string leaf_of(const std::string& name) const;
    bool target_of(const std::string& name, Target& t, bool stale = false);
    bool open_folder();
    bool fail(const std::string& name, int err);
    bool fail(const std::string& name, const AtomicFile& v);

    std::string archive_;
    std::string folder_;  // with its trailing slash, "" for the current folder
    int folder_fd_ = -1;  // open from the first volume on
    bool overwrite_;
    bool volume_set_;
    std::vector<AtomicFile> volumes_;
    std::string error_;
};
