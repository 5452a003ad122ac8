// Adding to and deleting from an existing archive (a, u, d): the old
// archive's entries are read once for their headers, then again as the new
// archive is written beside it. Outside a solid archive a kept entry's
// packed bytes are copied as they are; a solid archive is packed again
// whole, its kept entries unpacked first into a temporary file (memory
// stays bounded). The new archive takes the old
// one's name only once it is complete (output_files.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/pack/pack_archive.h"
#include "archive/read/reader.h"
#include "tools/rar20/walk.h"

class OldArchive {
public:
    struct Entry {
        std::string name;  // as the reader gives it
        ArchiveEntry header;
        std::string stored_name;
        uint32_t file_crc;
        uint64_t packed_total;
        bool is_directory;
        std::string comment_block;  // its file comment, the block as stored, if any
    };

    ~OldArchive();

    // Reads the headers of the archive `path` (the first volume of a set).
    // False, with `why`, when it is no archive, is damaged or can't be read:
    // nothing may be changed then. `unreadable` tells the last from the others.
    bool open(const std::string& path, std::string& why, bool* unreadable = nullptr);

    const std::vector<Entry>& entries() const { return entries_; }
    // A solid archive, or one with an entry that continues the one before.
    bool solid() const { return (main_flags_ & ARCHIVE_SOLID) != 0 || solid_entry_; }
    bool volume_set() const { return (main_flags_ & MAIN_VOLUME) != 0; }
    uint64_t volume_size() const { return volume_size_; }
    const Comment& comment() const { return comment_; }
    // The old archive's files: never to be added to it.
    const FileIds& files() const { return files_; }

    // The input that keeps entry `i` as it is: a copy of its packed bytes,
    // read from the old archive in order (kept entries must be asked for in
    // the archive's order).
    PackInput copied(size_t i);
    // Unpacks the entries chosen by `keep` into a temporary file, so that
    // unpacked() can hand them to the packer. False, with `why`, on failure.
    bool unpack_kept(const std::vector<bool>& keep, std::string& why);
    PackInput unpacked(size_t i);

private:
    bool read_packed(size_t i, uint64_t offset, uint8_t* to, size_t n, std::string& why);
    bool read_unpacked(size_t i, uint64_t offset, uint8_t* to, size_t n, std::string& why);

    std::string path_;
    std::vector<Entry> entries_;
    uint16_t main_flags_ = 0;
    bool solid_entry_ = false;
    uint64_t volume_size_ = 0;
    Comment comment_;
    FileIds files_;  // volume by volume

    // The second walk, for copies.
    std::unique_ptr<ArchiveReader> copy_;
    size_t copy_index_ = SIZE_MAX;
    uint64_t copy_offset_ = 0;

    // The unpacked kept entries of a solid archive.
    std::FILE* spill_ = nullptr;
    std::vector<uint64_t> spill_at_;
};

// Whether an input's entry name is `name` (separators and ASCII case as the
// archive stores them).
bool same_entry_name(const std::string& input_path, const std::string& name);

// What becomes of each old entry when the archive is written again.
constexpr int ENTRY_DROPPED = -1;
constexpr int ENTRY_KEPT = -2;  // otherwise the index of the fresh input that replaces it

// What the command line said of the options, beside PackOptions.
struct ChangeOptions {
    PackOptions pack;
    bool level_given = false;
    bool volume_size_given = false;
    bool comment_given = false;
};

// Writes `archive` again from `old`: each old entry kept, dropped or
// replaced in its place (`fate`), then the fresh inputs that replace none,
// in order. The old archive's solidness, volume size (that of its first
// volume), comment and level (for packing a solid one again) hold unless the
// command line gives its own. Returns the exit status; on failure the old
// archive is as it was and `why` says why.
int write_changed(OldArchive& old, const std::string& archive, ChangeOptions options, const std::vector<int>& fate,
                  std::vector<PackInput>& fresh, std::string& why);
