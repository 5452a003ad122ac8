/*
 * Changes an existing archive by writing a new one from its kept entries and any fresh inputs.
 * OldArchive::open lists the old entries, write_changed turns a fate for each into an ordered list
 * of PackInputs, and write_archive packs that list into OutputFiles, which are committed last.
 * Kept entries are copied in packed form by a second reader, or, when solid packing is involved,
 * unpacked to a temporary file and packed again. The PackInputs call back into the OldArchive, so
 * it must stay in place until packing is over.
 */
#include "tools/rar20/update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"
#include "tools/rar20/names.h"
#include "tools/rar20/output_files.h"
#include "tools/rar20/progress.h"

namespace {

std::string with_backslashes(std::string s)
{
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

struct SpillSink {
    int fd;
    // Also the offset in the file where the next entry will begin.
    uint64_t written;
    int error;
};

int write_spill(void* context, const uint8_t* bytes, uint32_t count)
{
    SpillSink& s = *static_cast<SpillSink*>(context);
    if (!write_all(s.fd, bytes, count)) {
        // Saved at once, because later calls may change errno before unpack_kept builds its
        // message.
        s.error = errno;
        return 0;
    }
    s.written += count;
    return 1;
}

}  // namespace

bool same_entry_name(const std::string& input_path, const std::string& name)
{
    // The stored name is compared in backslash form, so an entry named a/b is the same as a\b.
    return archive_name(input_path) == with_backslashes(name);
}

OldArchive::~OldArchive()
{
    // This reader exists only if read_packed was called; closing the other file also removes it,
    // as it came from tmpfile.
    if (copy_)
        reader_close(*copy_);
    if (spill_)
        std::fclose(spill_);
}

// Fills the entry list and the settings to carry over. unreadable is set just when opening the
// reader fails, so the caller gives it a starting value; it tells a file that could not be read
// from one whose content was refused.
bool OldArchive::open(const std::string& path, std::string& why, bool* unreadable)
{
    path_ = path;
    ArchiveReader r;
    // The walk needs headers and packed sizes, not contents, so solid data need not be decoded.
    r.decode_solid = false;
    const ArchiveError err = reader_open_file(r, path);
    raise_if_out_of_memory(err);
    if (err != ArchiveError::NONE) {
        why = "cannot change '" + message_name(path) + "': " + message_name(r.why) +
              (err == ArchiveError::NOT_AN_ARCHIVE ? " (a -o replaces it)" : "");
        if (unreadable)
            *unreadable = err == ArchiveError::OPEN_FAILED || err == ArchiveError::READ_FAILED;
        reader_close(r);
        return false;
    }
    // The change rewrites the set from its beginning, so a later volume cannot stand for it.
    if (r.volume_index != 0 || r.volume_path != r.first_path) {
        why = "cannot add to '" + message_name(path) + "': name the set's first volume";
        reader_close(r);
        return false;
    }
    main_flags_ = r.main.HEAD_FLAGS;
    comment_ = r.comment;
    while (reader_next(r)) {
        // The file comment, kept byte for byte: the rest of the header after the name.
        std::string comment_block;
        // With a name of 5 bytes and 20 bytes after it, the comment block is those 20. The size
        // test also keeps the subtraction from wrapping when the header ends at the name.
        const uint32_t name_end = FILE_HEADER_SIZE + r.entry.header.NAME_SIZE;
        if ((r.entry.header.HEAD_FLAGS & ENTRY_COMMENT) && r.header.size() > name_end)
            comment_block.assign(reinterpret_cast<const char*>(r.header.data()) + name_end, r.header.size() - name_end);
        reader_finish_entry(r);
        // Looked at after reader_finish_entry, so that an error met while passing the entry's data
        // stops the change as well.
        const ReaderEntry& e = r.entry;
        if (e.begins_earlier || e.error != ArchiveError::NONE) {
            why = "cannot change '" + message_name(path) + "': " + message_name(e.name) + ": " +
                  message_name(e.why.empty() ? "begins in an earlier volume" : e.why);
            reader_close(r);
            return false;
        }
        entries_.push_back(
            {e.name, e.header, e.stored_name, e.file_crc, e.packed_total, e.is_directory, std::move(comment_block)});
        // One file with the solid flag is enough; the flag on a directory does not count.
        solid_entry_ = solid_entry_ || (!e.is_directory && (e.header.HEAD_FLAGS & ENTRY_SOLID));
    }
    raise_if_out_of_memory(r.error);
    if (r.error != ArchiveError::NONE) {
        why = "cannot change '" + message_name(path) + "': " + message_name(r.why);
        reader_close(r);
        return false;
    }
    files_ = r.volumes_seen;
    reader_close(r);
    // The set's volume size is that of its largest volume: a volume ends
    // early where the next header would not fit, so the first one alone
    // (only the archive's header, say) can be far smaller than the size
    // the set was written with.
    std::string name = path;
    // Volumes of 700, 1000 and 300 bytes give 1000. One that cannot be examined is passed over.
    for (size_t i = 0; i < files_.size() && !name.empty(); ++i, name = next_volume_name(name)) {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0)
            volume_size_ = std::max(volume_size_, static_cast<uint64_t>(st.st_size));
    }
    return true;
}

// Describes entry i as already packed: its method, flags and CRC are carried over, and read_packed
// supplies the bytes later.
PackInput OldArchive::copied(size_t i)
{
    const Entry& e = entries_[i];
    PackInput in;
    in.name = e.name;
    in.size = e.header.UNP_SIZE;
    in.ftime = e.header.FTIME;
    in.attr = e.header.ATTR;
    in.host_os = e.header.HOST_OS;
    in.directory = e.is_directory;
    in.file_comment = e.comment_block;
    in.copy.present = true;
    in.copy.stored_name = e.stored_name;
    in.copy.flags = e.header.HEAD_FLAGS;
    in.copy.method = e.header.METHOD;
    in.copy.unp_ver = e.header.UNP_VER;
    in.copy.file_crc = e.file_crc;
    in.copy.packed_size = e.packed_total;
    in.copy.read_packed = [this, i](uint64_t offset, uint8_t* to, size_t n, std::string& why) {
        return read_packed(i, offset, to, n, why);
    };
    return in;
}

// The second reader is opened on first use and moves only forward. Calls must therefore come with
// entries in rising order and, within one entry, with each offset where the last read ended;
// write_changed lists kept entries in their old order for this. An entry that is passed over is
// fine, but going back fails.
bool OldArchive::read_packed(size_t i, uint64_t offset, uint8_t* to, size_t n, std::string& why)
{
    if (!copy_) {
        copy_ = std::make_unique<ArchiveReader>();
        copy_->decode_solid = false;
        const ArchiveError err = reader_open_file(*copy_, path_);
        raise_if_out_of_memory(err);
        if (err != ArchiveError::NONE) {
            why = "cannot read '" + message_name(path_) + "': " + message_name(copy_->why);
            return false;
        }
    }
    ArchiveReader& r = *copy_;
    // SIZE_MAX stands for no entry read yet: reaching entry 2 from there takes three steps,
    // through 0, 1 and 2.
    while (copy_index_ == SIZE_MAX || copy_index_ < i) {
        if (!reader_next(r)) {
            raise_if_out_of_memory(r.error);
            why = "'" + message_name(path_) + "' changed while rar20 ran";
            return false;
        }
        copy_index_ = copy_index_ == SIZE_MAX ? 0 : copy_index_ + 1;
        copy_offset_ = 0;
    }
    // The stored name is compared with the one seen by open, which catches an archive replaced in
    // between.
    if (copy_index_ != i || offset != copy_offset_ || r.entry.stored_name != entries_[i].stored_name) {
        why = "'" + message_name(path_) + "' changed while rar20 ran";
        return false;
    }
    while (n > 0) {
        // Pieces of at most 1 MiB keep the count within 32 bits whatever n is.
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, 1u << 20));
        const uint32_t got = reader_read_packed(r, to, want);
        raise_if_out_of_memory(r.entry.error);
        if (got != want) {
            why = "cannot read '" + message_name(path_) + "': " +
                  message_name(r.entry.why.empty() ? "it changed while rar20 ran" : r.entry.why);
            return false;
        }
        to += got;
        n -= got;
        copy_offset_ += got;
    }
    return true;
}

// Unpacks the kept entries one after another into a temporary file and notes where each begins.
// keep needs one element for each old entry, and this has to succeed before an input from
// unpacked() is read.
bool OldArchive::unpack_kept(const std::vector<bool>& keep, std::string& why)
{
    // A file without a name (tmpfile), gone with the program however it ends.
    spill_ = std::tmpfile();
    if (!spill_) {
        why = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    const int spill_fd = ::fileno(spill_);
    ArchiveReader r;
    const ArchiveError err = reader_open_file(r, path_);
    raise_if_out_of_memory(err);
    if (err != ArchiveError::NONE) {
        why = "cannot read '" + message_name(path_) + "': " + message_name(r.why);
        reader_close(r);
        return false;
    }
    SpillSink sink_state{spill_fd, 0, 0};
    const UnpackSink sink{write_spill, &sink_state};
    // Sizes of 100 kept, 50 dropped and 30 kept give the offsets 0, 100 and 100: a dropped entry
    // has no sink and adds nothing to the file.
    spill_at_.assign(entries_.size(), 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!reader_next(r)) {
            raise_if_out_of_memory(r.error);
            why = "'" + message_name(path_) + "' changed while rar20 ran";
            reader_close(r);
            return false;
        }
        // In a solid archive every entry is decoded, kept or not, for those after it.
        spill_at_[i] = sink_state.written;
        const ArchiveError u = reader_unpack(r, keep[i] ? &sink : nullptr);
        raise_if_out_of_memory(u);
        if (u != ArchiveError::NONE) {
            // For a failed write the cause is the errno that write_spill kept, not the reader's
            // own text.
            why = "cannot change '" + message_name(path_) + "': " + message_name(r.entry.name) + ": " +
                  (u == ArchiveError::WRITE_FAILED ? std::string("cannot write a temporary file: ") +
                                                         std::strerror(sink_state.error)
                                                   : message_name(r.entry.why));
            reader_close(r);
            return false;
        }
    }
    reader_close(r);
    return true;
}

// Describes entry i as a plain input to be packed afresh, with its old time, attributes and
// comment.
PackInput OldArchive::unpacked(size_t i)
{
    const Entry& e = entries_[i];
    PackInput in;
    in.name = e.name;
    in.size = e.is_directory ? 0 : e.header.UNP_SIZE;
    in.ftime = e.header.FTIME;
    in.attr = e.header.ATTR;
    in.host_os = e.header.HOST_OS;
    in.directory = e.is_directory;
    in.file_comment = e.comment_block;
    in.read = [this, i](uint64_t offset, uint8_t* to, size_t n, std::string& why) {
        return read_unpacked(i, offset, to, n, why);
    };
    return in;
}

bool OldArchive::read_unpacked(size_t i, uint64_t offset, uint8_t* to, size_t n, std::string& why)
{
    // Each read gives its own offset, so unlike read_packed these may come in any order.
    const int64_t got = pread_all(::fileno(spill_), to, n, spill_at_[i] + offset);
    if (got != static_cast<int64_t>(n)) {
        why = std::string("cannot read a temporary file: ") + (got < 0 ? std::strerror(errno) : "it shrank");
        return false;
    }
    return true;
}

// fate holds one value for each old entry: ENTRY_KEPT, an index into fresh that takes its place,
// or another negative value that drops it. Returns 0, or 2 with the reason in why. Settings the
// caller did not give are taken from the old archive.
int write_changed(OldArchive& old, const std::string& archive, ChangeOptions options, const std::vector<int>& fate,
                  std::vector<PackInput>& fresh, std::string& why)
{
    PackOptions& o = options.pack;
    if (!options.level_given) {
        for (const OldArchive::Entry& e : old.entries()) {
            // The first compressed file decides: a method of METHOD_STORE + 3 gives level 3. If
            // there is none, the level in the options stands.
            if (!e.is_directory && e.header.METHOD > METHOD_STORE && e.header.METHOD <= METHOD_STORE + MAX_LEVEL) {
                o.level = e.header.METHOD - METHOD_STORE;
                break;
            }
        }
    }
    o.solid = o.solid || old.solid();
    if (!options.volume_size_given && old.volume_set())
        o.volume_size = old.volume_size();
    if (!options.comment_given && old.comment().present) {
        // A damaged comment stops the change, as it would otherwise be lost without notice.
        if (old.comment().error != ArchiveError::NONE) {
            why = "cannot keep the archive comment of '" + message_name(archive) + "': " +
                  message_name(old.comment().why) + " (give one with -z)";
            return 2;
        }
        o.has_comment = true;
        o.comment.assign(old.comment().text.begin(), old.comment().text.end());
    }
    // A solid archive's packed bytes depend on the entries before them: it is packed again.
    const bool repack = old.solid() || (o.solid && o.level > 0);
    std::vector<bool> keep(fate.size());
    for (size_t i = 0; i < fate.size(); ++i)
        keep[i] = fate[i] == ENTRY_KEPT;
    // This fills the temporary file that the inputs made by old.unpacked below read from.
    if (repack && !old.unpack_kept(keep, why))
        return 2;
    // Replacements keep the place of the old entry and the rest of fresh goes last. A fate of
    // kept, 1, dropped with three fresh inputs gives old 0, then fresh 1, 0 and 2.
    std::vector<bool> placed(fresh.size(), false);
    std::vector<PackInput> inputs;
    for (size_t i = 0; i < fate.size(); ++i) {
        if (fate[i] == ENTRY_KEPT) {
            inputs.push_back(repack ? old.unpacked(i) : old.copied(i));
        } else if (fate[i] >= 0) {
            inputs.push_back(fresh[static_cast<size_t>(fate[i])]);
            placed[static_cast<size_t>(fate[i])] = true;
        }
    }
    for (size_t j = 0; j < fresh.size(); ++j)
        if (!placed[j])
            inputs.push_back(fresh[j]);
    OutputFiles out(archive, true, o.volume_size != 0);
    if (!out.check_target()) {
        why = out.error();
        return 2;
    }
    // Done once the list is complete, since the total is summed here and the readers in it are
    // wrapped.
    progress_watch_inputs(inputs);
    const PackResult packed = write_archive(inputs, o, out);
    // The line is cleared before an error can be reported.
    progress_end();
    if (!packed.ok) {
        why = packed.error;
        return 2;
    }
    // Reached only after packing succeeded; the returns above leave without committing.
    if (!out.commit()) {
        why = out.error();
        return 2;
    }
    return 0;
}

int cmd_delete(int argc, char** argv)
{
    if (argc < 1)
        return report_usage_error("d: missing ARCHIVE");
    if (argc < 2)
        return report_usage_error("d: no entries named");
    const std::string archive = argv[0];
    EntryChoice choice = choose_entries(argc - 1, argv + 1);
    OldArchive old;
    std::string why;
    bool unreadable = false;
    if (!old.open(archive, why, &unreadable)) {
        report_error(why);
        return unreadable ? EXIT_USAGE : EXIT_ENTRY_FAILED;
    }
    std::vector<int> fate;
    bool any = false;
    for (const OldArchive::Entry& e : old.entries()) {
        bool hit = false;
        // The loop goes on after a hit so that each matching pattern is marked used: with *.txt
        // and a.txt, the entry a.txt marks both.
        for (size_t k = 0; k < choice.patterns.size(); ++k) {
            if (name_matches(choice.patterns[k], e.name)) {
                choice.used[k] = true;
                hit = true;
            }
        }
        fate.push_back(hit ? ENTRY_DROPPED : ENTRY_KEPT);
        any = any || hit;
    }
    int status = EXIT_ALL_OK;
    // A pattern without a match is an error in the exit status, but the entries matched by others
    // are still deleted.
    for (size_t k = 0; k < choice.patterns.size(); ++k) {
        if (!choice.used[k]) {
            report_error("no entry matches '" + message_name(choice.patterns[k]) + "'");
            status = EXIT_ENTRY_FAILED;
        }
    }
    // With nothing to drop the archive is not rewritten.
    if (!any)
        return status;
    std::vector<PackInput> none;
    // Default options have nothing marked as given, so level, volume size and comment follow the
    // old archive.
    if (write_changed(old, archive, ChangeOptions{}, fate, none, why) != 0) {
        report_error(why);
        return EXIT_USAGE;
    }
    // Printed after the commit, so a failed change names no entry as deleted.
    for (size_t i = 0; i < fate.size(); ++i)
        if (fate[i] == ENTRY_DROPPED)
            std::printf("Deleted %s\n", printable_name(old.entries()[i].name).c_str());
    return status;
}
