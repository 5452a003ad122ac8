#include "archive/pack/pack_archive.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "archive/format/crc32.h"
#include "archive/format/layout.h"
#include "archive/pack/entry_pool.h"
#include "archive/pack/stream_encoder.h"
#include "archive/pack/unicode_name.h"

namespace {

// HEAD_SIZE is a 16-bit field that counts the fixed fields and the name together, so the name gets
// what the fixed fields leave of 65,535.
constexpr uint32_t MAX_NAME = 0xFFFF - FILE_HEADER_SIZE;
// Solid offsets and the stream's total are passed to the encoder as 32-bit values, so the sum of
// all sizes has to stay below 2^32.
constexpr uint64_t MAX_SOLID_STREAM = 0xFFFFFFF0u;
constexpr size_t CHUNK = 1 << 16;  // bytes of a stored entry read at a time

using Bytes = std::vector<uint8_t>;

// Low byte first; bits above the 16th are dropped, so callers check ranges beforehand.
void put16(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, which makes the whole value little-endian: 0x12345678 becomes 78 56 34 12.
void put32(Bytes& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Fills in HEAD_CRC of the header that starts at `start`.
void seal_header(Bytes& out, size_t start)
{
    // Covers everything from HEAD_TYPE to the current end of `out`, so the header must be complete
    // and nothing that lies outside the checksum may be appended yet. Only the low 16 bits of the
    // CRC-32 are kept.
    const uint32_t crc = crc32_of(out.data() + start + 2, out.size() - start - 2);
    out[start] = static_cast<uint8_t>(crc);
    out[start + 1] = static_cast<uint8_t>(crc >> 8);
}

// The marker and a main header; an archive comment goes inside the main
// header, whose HEAD_CRC then covers only its first 13 bytes.
Bytes archive_start(uint16_t flags, const Bytes& comment)
{
    Bytes out(RAR_MARKER, RAR_MARKER + MARKER_SIZE);
    put16(out, 0);
    out.push_back(BLOCK_MAIN);
    put16(out, flags | (comment.empty() ? 0 : MAIN_COMMENT));
    put16(out, static_cast<uint32_t>(MAIN_HEADER_SIZE + comment.size()));
    put16(out, 0);
    put32(out, 0);
    seal_header(out, MARKER_SIZE);
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

// The comment block: HEAD_CRC, HEAD_TYPE 0x75, HEAD_FLAGS, HEAD_SIZE, UNP_SIZE
// (2 bytes), UNP_VER, METHOD, COMM_CRC (the low half of the comment's CRC-32),
// then the comment, packed when that makes it smaller. HEAD_CRC covers the
// block's first 13 bytes.
bool comment_block(const PackOptions& o, Bytes& out, std::string& why)
{
    const Bytes& text = o.comment;
    if (text.size() > 0xFFFF) {
        why = "the comment is too long: at most 65,535 bytes";
        return false;
    }
    Bytes packed;
    uint8_t method = METHOD_STORE;
    if (o.level > 0 && !text.empty()) {
        pack::StreamEncoder enc(text.data(), static_cast<uint32_t>(text.size()), {o.level, o.multimedia});
        packed = enc.encode_entry(0, static_cast<uint32_t>(text.size()), false, false);
        if (packed.size() < text.size())
            method = method_for_level(o.level);
    }
    const Bytes& data = method == METHOD_STORE ? text : packed;
    if (MAIN_HEADER_SIZE + COMMENT_HEADER_SIZE + data.size() > 0xFFFF) {
        why = "the comment does not fit in the main header: it must pack to at most 65,509 bytes";
        return false;
    }
    out.clear();
    put16(out, 0);
    out.push_back(BLOCK_COMMENT);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(COMMENT_HEADER_SIZE + data.size()));
    put16(out, static_cast<uint32_t>(text.size()));
    out.push_back(UNP_VER_WRITTEN);
    out.push_back(method);
    put16(out, crc32_of(text.data(), text.size()) & 0xFFFF);
    seal_header(out, 0);
    out.insert(out.end(), data.begin(), data.end());
    return true;
}

// An entry's file header, but for what is known only once its data is written.
struct FileHead {
    uint16_t flags;
    uint8_t method;
    uint64_t unp_size;
    uint32_t ftime;
    uint32_t attr;
    const std::string* name;
    uint8_t host_os = HOST_MSDOS;
    uint8_t unp_ver = UNP_VER_WRITTEN;
    const std::string* comment = nullptr;  // a file comment block, or none
};

Bytes file_header(const FileHead& h, uint32_t pack_size, uint32_t file_crc)
{
    Bytes out;
    put16(out, 0);
    out.push_back(BLOCK_FILE);
    const std::string none;
    const std::string& comment = h.comment ? *h.comment : none;
    put16(out, h.flags | (comment.empty() ? 0 : ENTRY_COMMENT));
    put16(out, static_cast<uint32_t>(FILE_HEADER_SIZE + h.name->size() + comment.size()));
    put32(out, pack_size);
    put32(out, static_cast<uint32_t>(h.unp_size));
    out.push_back(h.host_os);
    put32(out, file_crc);
    put32(out, h.ftime);
    out.push_back(h.unp_ver);
    out.push_back(h.method);
    put16(out, static_cast<uint32_t>(h.name->size()));
    put32(out, h.attr);
    out.insert(out.end(), h.name->begin(), h.name->end());
    // HEAD_CRC ends at the name: a file comment block carries its own.
    seal_header(out, 0);
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

// Writes blocks to the sink: each entry's header goes out first with room
// for what is learnt later, and is written again once its data is done. In a
// volume set, data that reaches the end of a volume ends the entry's part
// there; the next volume begins with the next part's header.
class Writer {
public:
    // A volume size of 0 becomes a limit that is not reached in practice, so a single archive runs
    // through the same code as a set. `first_start` may hold the archive comment, `next_start`
    // opens each later volume.
    Writer(ArchiveSink& sink, uint64_t volume_size, Bytes first_start, Bytes next_start)
        : sink_(sink), limit_(volume_size ? volume_size : UINT64_MAX), first_start_(std::move(first_start)),
          next_start_(std::move(next_start))
    {
    }

    bool begin() { return sink_.begin_volume(0) && put(first_start_.data(), first_start_.size()); }

    bool begin_entry(const FileHead& h)
    {
        head_ = h;
        packed_ = 0;
        // A header is never left without room for a byte of its data behind it.
        if (used_ + FILE_HEADER_SIZE + h.name->size() + (h.comment ? h.comment->size() : 0) + 1 > limit_ &&
            !next_volume())
            return false;
        return open_part(false);
    }

    // Splits as needed: with 10 bytes left in the volume and n = 25, it writes 10, closes the
    // part, opens the next volume and its header, then goes on with the other 15.
    bool data(const uint8_t* bytes, size_t n)
    {
        while (n > 0) {
            // Tested only while bytes remain, so data that ends exactly at the limit leaves no
            // empty part in another volume. The order matters: write_at reaches only the current
            // volume, so the part's header must be finished before next_volume. The fresh volume
            // has room for at least one byte, which keeps `limit_ - used_` above zero.
            if (used_ == limit_ && !(close_part(true, ~part_crc_) && next_volume() && open_part(true)))
                return false;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, limit_ - used_));
            if (!put(bytes, take))
                return false;
            part_crc_ = crc32_update(part_crc_, bytes, take);
            part_size_ += take;
            packed_ += take;
            bytes += take;
            n -= take;
        }
        return true;
    }

    // Must follow every successful begin_entry whose data is kept; until then the header in the
    // sink still has zero for its packed size and CRC.
    bool end_entry(uint32_t file_crc) { return close_part(false, file_crc); }

    // Sends what is still held to the sink; the archive is then whole.
    bool finish() { return flush(); }

    // Packed bytes of the current entry, in all its parts.
    uint64_t packed() const { return packed_; }

    // Where the next entry begins, to come back to.
    struct Mark {
        uint32_t volume;
        uint64_t offset;
    };
    Mark mark() const { return {volume_, used_}; }
    bool rewind(const Mark& m)
    {
        if (m.volume == volume_ && m.offset >= held_at_) {
            held_.resize(static_cast<size_t>(m.offset - held_at_));
            used_ = m.offset;
            return true;
        }
        held_.clear();
        volume_ = m.volume;
        used_ = m.offset;
        held_at_ = m.offset;
        return sink_.rewind(m.volume, m.offset);
    }

private:
    // Bytes are held and sent to the sink HELD bytes or more at a time:
    // an archive of many small entries would otherwise cost the sink three
    // writes an entry (its header, its data, its header again), each a
    // system call for a file.
    static constexpr size_t HELD = size_t{1} << 16;

    bool flush()
    {
        if (!held_.empty() && !sink_.write(held_.data(), held_.size()))
            return false;
        held_at_ += held_.size();
        held_.clear();
        return true;
    }

    bool put(const uint8_t* bytes, size_t n)
    {
        if (held_.size() + n >= HELD) {
            if (!flush())
                return false;
            if (n >= HELD) {
                if (!sink_.write(bytes, n))
                    return false;
                held_at_ += n;
                used_ += n;
                return true;
            }
        }
        held_.insert(held_.end(), bytes, bytes + n);
        used_ += n;
        return true;
    }

    // Overwrites bytes of the current volume, held or already sent.
    bool put_at(uint64_t offset, const Bytes& b)
    {
        // The part already sent, if any, then the part held.
        const size_t sent = offset >= held_at_ ? 0 : static_cast<size_t>(std::min<uint64_t>(b.size(), held_at_ - offset));
        if (sent && !sink_.write_at(offset, b.data(), sent))
            return false;
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(sent), b.end(),
                  held_.begin() + static_cast<std::ptrdiff_t>(offset + sent - held_at_));
        return true;
    }

    bool next_volume()
    {
        if (!flush())
            return false;
        used_ = 0;
        held_at_ = 0;
        return sink_.begin_volume(++volume_) && put(next_start_.data(), next_start_.size());
    }

    bool open_part(bool continued)
    {
        continued_ = continued;
        part_at_ = used_;
        part_size_ = 0;
        part_crc_ = 0xFFFFFFFFu;
        const Bytes h = file_header(part_head(), 0, 0);
        return put(h.data(), h.size());
    }

    // Only the first part's header carries the file comment.
    FileHead part_head() const
    {
        FileHead h = head_;
        if (continued_)
            h.comment = nullptr;
        return h;
    }

    // A part that goes on in the next volume carries its own packed bytes'
    // CRC-32; the last part carries the whole file's.
    bool close_part(bool more, uint32_t crc)
    {
        if (part_size_ > UINT32_MAX)
            return false;
        FileHead h = part_head();
        h.flags = static_cast<uint16_t>(h.flags | (continued_ ? ENTRY_SPLIT_BEFORE : 0) |
                                        (more ? ENTRY_SPLIT_AFTER : 0));
        return put_at(part_at_, file_header(h, static_cast<uint32_t>(part_size_), crc));
    }

    ArchiveSink& sink_;
    uint64_t limit_;
    Bytes first_start_;
    Bytes next_start_;
    uint32_t volume_ = 0;
    uint64_t used_ = 0;  // bytes in the current volume
    Bytes held_;            // its last bytes, not yet sent to the sink
    uint64_t held_at_ = 0;  // where they begin
    FileHead head_{};
    uint64_t packed_ = 0;
    bool continued_ = false;
    uint64_t part_at_ = 0;
    uint64_t part_size_ = 0;
    uint32_t part_crc_ = 0;
};

// Reads the entries of a stream one after the other, as the encoder asks,
// keeping each one's CRC-32. A failed read gives zeros and is remembered.
class StreamInput {
public:
    StreamInput(const std::vector<PackInput>& inputs, size_t first, size_t count)
        : inputs_(inputs), index_(first), crcs_(count, 0xFFFFFFFFu), first_(first)
    {
    }

    // One request may span several entries: with sizes 3 and 5, a read of 6 takes all of the first
    // and 3 bytes of the second, updating both CRCs. Reading only moves forward; nothing can be
    // asked for twice.
    void read(uint8_t* to, size_t n)
    {
        while (n > 0) {
            if (index_ - first_ >= crcs_.size()) {  // never asked for: past the stream's end
                std::memset(to, 0, n);
                error_ = "the packer read past its input";
                return;
            }
            const PackInput& in = inputs_[index_];
            // Moving on is left until more bytes are wanted, and `continue` repeats the bounds
            // check, so any run of empty entries is passed over too.
            if (offset_ == in.size) {
                ++index_;
                offset_ = 0;
                continue;
            }
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, in.size - offset_));
            // After the first failure the reader is not called again, and its message is kept. The
            // generic text is used only when the reader gave none.
            if (error_.empty() && !in.read(offset_, to, take, error_) && error_.empty())
                error_ = "cannot read '" + in.name + "'";
            // The encoder has no way to be told of a failure here, so it gets defined bytes and
            // runs on. The caller must check error() afterwards and give up the archive.
            if (!error_.empty())
                std::memset(to, 0, take);
            uint32_t& crc = crcs_[index_ - first_];
            crc = crc32_update(crc, to, take);
            offset_ += take;
            to += take;
            n -= take;
        }
    }

    // Final only once all of the entry's bytes have been read. `index` counts in the whole input
    // list, not from `first`.
    uint32_t crc(size_t index) const { return ~crcs_[index - first_]; }
    const std::string& error() const { return error_; }

private:
    const std::vector<PackInput>& inputs_;
    size_t index_;
    uint64_t offset_ = 0;
    std::vector<uint32_t> crcs_;
    size_t first_;
    std::string error_;
};

PackResult fail(const std::string& why)
{
    PackResult r;
    r.error = why;
    return r;
}

// Needed because pack_each has a new encoder, with counts of its own, for each entry; the caller's
// totals are added to, not replaced.
void add_stats(pack::PackStats& sum, const pack::PackStats& s)
{
    sum.literals += s.literals;
    sum.repeat_last += s.repeat_last;
    for (int j = 0; j < 4; ++j)
        sum.recent[j] += s.recent[j];
    sum.short_matches += s.short_matches;
    sum.full_matches += s.full_matches;
    sum.audio_bytes += s.audio_bytes;
    sum.table_sets += s.table_sets;
    sum.switches += s.switches;
    sum.kept_sets += s.kept_sets;
    sum.audio_sets += s.audio_sets;
    sum.lz_after_audio += s.lz_after_audio;
}

// What a file header stores for each input.
struct StoredName {
    std::string name;
    bool unicode;
};

std::string check_inputs(const std::vector<PackInput>& inputs, const PackOptions& options,
                         std::vector<StoredName>& names)
{
    if (options.level < 0 || options.level > MAX_LEVEL)
        return "the level must be 0 to 5";
    if (options.threads < 1)
        return "at least one thread is needed";
    uint64_t total = 0;
    for (const PackInput& in : inputs) {
        if (in.size > PACK_MAX_ENTRY_SIZE)
            return "'" + in.name + "' is too large: entries must stay below 2 GiB (2^31 bytes)";
        StoredName n;
        if (in.copy.present) {
            if (options.solid && options.level > 0)
                return "'" + in.name + "' can't be copied into a solid archive";
            n.name = in.copy.stored_name;
            n.unicode = (in.copy.flags & ENTRY_UNICODE) != 0;
        } else {
            n.name = stored_name(archive_name(in.name), n.unicode);
        }
        if (n.name.empty() || n.name.size() > MAX_NAME)
            return "'" + in.name + "' can't be stored as a name in the archive";
        if (FILE_HEADER_SIZE + n.name.size() + in.file_comment.size() > 0xFFFF)
            return "the file comment of '" + in.name + "' does not fit in its header";
        const uint64_t need =
            MARKER_SIZE + MAIN_HEADER_SIZE + FILE_HEADER_SIZE + n.name.size() + in.file_comment.size() + 1;
        if (options.volume_size && need > options.volume_size)
            return "volumes of " + std::to_string(options.volume_size) + " bytes can't hold the header of '" +
                   in.name + "': at least " + std::to_string(need) + " bytes are needed";
        names.push_back(n);
        total += in.size;
    }
    if (options.solid && options.level > 0 && total > MAX_SOLID_STREAM)
        return "a solid archive can hold at most 4 GiB in all";
    return "";
}

// Packs the archive; on failure `why` says what went wrong.
class ArchivePacker {
public:
    // Inputs, names and options are held by reference and must stay unchanged until run() returns.
    // Solid packing needs a level above 0, as stored entries have no window to share.
    ArchivePacker(const std::vector<PackInput>& inputs, const std::vector<StoredName>& names,
                  const PackOptions& options, ArchiveSink& sink, pack::PackStats* stats, Bytes first_start,
                  Bytes next_start)
        : inputs_(inputs), names_(names), options_(options), sink_(sink), stats_(stats),
          solid_(options.solid && options.level > 0),
          out_(sink, options.volume_size, std::move(first_start), std::move(next_start))
    {
    }

    bool run()
    {
        if (!out_.begin())
            return sink_failed();
        const bool parallel = !solid_ && options_.level > 0 && options_.threads > 1;
        if (!(solid_ ? pack_solid() : parallel ? pack_parallel() : pack_each()))
            return false;
        return out_.finish() || sink_failed();
    }

    std::string why;

private:
    FileHead head(size_t i, uint8_t method, uint16_t extra_flags) const
    {
        const PackInput& in = inputs_[i];
        const uint16_t window = in.directory ? ENTRY_DIRECTORY : ENTRY_DICTIONARY_1MB;
        const uint16_t flags = static_cast<uint16_t>(LONG_BLOCK | window | extra_flags |
                                                     (names_[i].unicode ? ENTRY_UNICODE : 0));
        return FileHead{flags, method, in.size, in.ftime, in.attr, &names_[i].name, in.host_os, UNP_VER_WRITTEN,
                        &in.file_comment};
    }

    // Copies an entry's header fields, file comment and packed bytes as they
    // are (fields this writer does not know are not carried over).
    bool copy(size_t i)
    {
        const PackInput& in = inputs_[i];
        const PackedCopy& c = in.copy;
        const uint16_t flags = static_cast<uint16_t>(
            (c.flags & (ENTRY_DICTIONARY_MASK | ENTRY_UNICODE | ENTRY_ENCRYPTED)) | LONG_BLOCK);
        if (!out_.begin_entry(FileHead{flags, c.method, in.size, in.ftime, in.attr, &names_[i].name, in.host_os,
                                       c.unp_ver, &in.file_comment}))
            return sink_failed();
        Bytes chunk(static_cast<size_t>(std::min<uint64_t>(c.packed_size, CHUNK)));
        for (uint64_t at = 0; at < c.packed_size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(c.packed_size - at, CHUNK));
            if (!c.read_packed(at, chunk.data(), n, why)) {
                if (why.empty())
                    why = "cannot read '" + in.name + "'";
                return false;
            }
            if (!out_.data(chunk.data(), n))
                return sink_failed();
            at += n;
        }
        return out_.end_entry(c.file_crc) || sink_failed();
    }

    // Returns false so that callers can write `return sink_failed()`. The sink's own message comes
    // first, with a general one when it has none.
    bool sink_failed()
    {
        why = sink_.error();
        if (why.empty())
            why = "cannot write the archive";
        return false;
    }

    // Copies the entry as it is.
    bool store(size_t i, uint32_t* crc_out)
    {
        const PackInput& in = inputs_[i];
        if (!out_.begin_entry(head(i, METHOD_STORE, 0)))
            return sink_failed();
        Bytes chunk(static_cast<size_t>(std::min<uint64_t>(in.size, CHUNK)));
        uint32_t crc = 0xFFFFFFFFu;
        for (uint64_t at = 0; at < in.size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size - at, CHUNK));
            if (!in.read(at, chunk.data(), n, why)) {
                if (why.empty())
                    why = "cannot read '" + in.name + "'";
                return false;
            }
            crc = crc32_update(crc, chunk.data(), n);
            if (!out_.data(chunk.data(), n))
                return sink_failed();
            at += n;
        }
        *crc_out = ~crc;
        return out_.end_entry(~crc) || sink_failed();
    }

    // Each entry a stream of its own; one that doesn't shrink is stored.
    bool pack_each()
    {
        for (size_t i = 0; i < inputs_.size(); ++i)
            if (!pack_entry(i))
                return false;
        return true;
    }

    bool pack_entry(size_t i)
    {
        const pack::EncoderOptions eo{options_.level, options_.multimedia};
        const PackInput& in = inputs_[i];
        uint32_t crc = 0;
        if (in.copy.present)
            return copy(i);
        if (options_.level == 0 || in.size == 0 || in.directory)
            return store(i, &crc);
        const Writer::Mark mark = out_.mark();
        if (!out_.begin_entry(head(i, method_for_level(options_.level), 0)))
            return sink_failed();
        StreamInput input(inputs_, i, 1);
        pack::StreamEncoder enc(static_cast<uint32_t>(in.size), [&](uint8_t* to, size_t n) { input.read(to, n); },
                                eo);
        bool ok = true;
        bool lost = false;  // the packed form reached the entry's own size
        enc.encode_entry(0, static_cast<uint32_t>(in.size), false, false, [&](const uint8_t* b, size_t n) {
            if (!ok || lost)
                return;
            if (out_.packed() + n >= in.size)
                lost = true;
            else
                ok = out_.data(b, n);
        });
        if (!input.error().empty()) {
            why = input.error();
            return false;
        }
        if (!ok)
            return sink_failed();
        if (!lost) {
            if (!out_.end_entry(input.crc(i)))
                return sink_failed();
            if (stats_)
                add_stats(*stats_, enc.stats());
            return true;
        }
        // Data that does not shrink is stored as it is.
        if (!out_.rewind(mark))
            return sink_failed();
        if (!store(i, &crc))
            return false;
        if (crc != input.crc(i)) {
            why = "'" + in.name + "' changed while it was read";
            return false;
        }
        return true;
    }

    // The entries are packed on worker threads (entry_pool.h) and written
    // here in order, the same bytes as pack_each's; the others (the largest,
    // copies, directories) are written here as pack_each writes them, while
    // the workers go on with the entries after them.
    bool pack_parallel()
    {
        pack::EntryPool pool(inputs_, {options_.level, options_.multimedia}, options_.threads);
        const uint8_t method = method_for_level(options_.level);
        for (size_t i = 0; i < inputs_.size(); ++i) {
            if (!pack::EntryPool::pooled(inputs_[i])) {
                if (!pack_entry(i))
                    return false;
                continue;
            }
            pack::EntryPool::Packed p = pool.take(i);
            if (p.no_memory)
                throw std::bad_alloc();
            if (!p.error.empty()) {
                why = p.error;
                return false;
            }
            if (!out_.begin_entry(head(i, p.stored ? METHOD_STORE : method, 0)) ||
                !out_.data(p.bytes.data(), p.bytes.size()) || !out_.end_entry(p.crc))
                return sink_failed();
            if (stats_ && !p.stored)
                add_stats(*stats_, p.stats);
        }
        return true;
    }

    // One stream over every entry, each continuing the one before.
    bool pack_solid()
    {
        uint64_t total = 0;
        for (const PackInput& in : inputs_)
            total += in.size;
        StreamInput input(inputs_, 0, inputs_.size());
        pack::StreamEncoder enc(static_cast<uint32_t>(total), [&](uint8_t* to, size_t n) { input.read(to, n); },
                                {options_.level, options_.multimedia});
        uint32_t offset = 0;
        // Directories have no data and take no part in the stream.
        size_t files_left = 0;
        for (const PackInput& in : inputs_)
            files_left += in.directory ? 0 : 1;
        bool continues = false;
        for (size_t i = 0; i < inputs_.size(); ++i) {
            if (inputs_[i].directory) {
                if (!out_.begin_entry(head(i, METHOD_STORE, 0)) || !out_.end_entry(0))
                    return sink_failed();
                continue;
            }
            const uint32_t n = static_cast<uint32_t>(inputs_[i].size);
            const uint8_t method = method_for_level(options_.level);
            if (!out_.begin_entry(head(i, method, continues ? ENTRY_SOLID : 0)))
                return sink_failed();
            bool written = true;
            --files_left;
            enc.encode_entry(offset, offset + n, continues, files_left > 0,
                             [&](const uint8_t* b, size_t k) { written = written && out_.data(b, k); });
            continues = true;
            offset += n;
            if (!input.error().empty()) {
                why = input.error();
                return false;
            }
            if (!written || !out_.end_entry(input.crc(i)))
                return sink_failed();
        }
        if (stats_)
            add_stats(*stats_, enc.stats());
        return true;
    }

    const std::vector<PackInput>& inputs_;
    const std::vector<StoredName>& names_;
    const PackOptions& options_;
    ArchiveSink& sink_;
    pack::PackStats* stats_;
    bool solid_;
    Writer out_;
};

}  // namespace

bool MemorySink::begin_volume(uint32_t index)
{
    // Volumes must come in order without gaps. After a rewind to volume 1 only two are left, so
    // the next index has to be 2 again, as Writer's own count then expects.
    if (index != volumes.size())
        return false;
    volumes.emplace_back();
    return true;
}

bool MemorySink::write(const uint8_t* bytes, size_t n)
{
    // Needs a volume begun first, since back() has no meaning on an empty list.
    volumes.back().insert(volumes.back().end(), bytes, bytes + n);
    return true;
}

bool MemorySink::write_at(uint64_t offset, const uint8_t* bytes, size_t n)
{
    Bytes& v = volumes.back();
    // Overwrites only, never extends. Comparing `n` with the room left avoids the wrap that
    // `offset + n` could have.
    if (offset > v.size() || n > v.size() - offset)
        return false;
    std::copy(bytes, bytes + n, v.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

bool MemorySink::rewind(uint32_t index, uint64_t offset)
{
    if (index >= volumes.size() || offset > volumes[index].size())
        return false;
    // Later volumes go first, so that back() is the volume to shorten.
    volumes.resize(index + 1u);
    volumes.back().resize(static_cast<size_t>(offset));
    return true;
}

PackInput memory_input(const PackEntry& entry)
{
    PackInput in;
    in.name = entry.name;
    in.size = entry.data.size();
    in.ftime = entry.ftime;
    in.attr = entry.attr;
    const uint8_t* data = entry.data.data();
    in.read = [data](uint64_t offset, uint8_t* to, size_t n, std::string&) {
        if (n)
            std::memcpy(to, data + offset, n);
        return true;
    };
    return in;
}

namespace {

// The inputs, their readers (and those of their packed copies) behind one lock.
std::vector<PackInput> one_read_at_a_time(const std::vector<PackInput>& given, std::mutex& reading)
{
    std::vector<PackInput> inputs = given;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto guard = [&reading](const EntryReader& read) -> EntryReader {
            if (!read)
                return read;
            return [&reading, read](uint64_t offset, uint8_t* to, size_t n, std::string& why) {
                std::lock_guard<std::mutex> lock(reading);
                return read(offset, to, n, why);
            };
        };
        inputs[i].read = guard(given[i].read);
        inputs[i].copy.read_packed = guard(given[i].copy.read_packed);
    }
    return inputs;
}

PackResult write_unguarded(const std::vector<PackInput>& inputs, const PackOptions& options, ArchiveSink& sink,
                           pack::PackStats* stats)
{
    std::vector<StoredName> names;
    std::string bad = check_inputs(inputs, options, names);
    Bytes comment;
    if (bad.empty() && options.has_comment)
        comment_block(options, comment, bad);
    if (!bad.empty())
        return fail(bad);
    const uint16_t flags = static_cast<uint16_t>((options.solid && options.level > 0 ? ARCHIVE_SOLID : 0) |
                                                 (options.volume_size ? MAIN_VOLUME : 0));
    Bytes first = archive_start(flags, comment);
    if (options.volume_size && first.size() > options.volume_size)
        return fail("volumes of " + std::to_string(options.volume_size) + " bytes can't hold the archive comment");
    // With several threads the inputs' readers are called one at a time.
    std::mutex reading;
    const bool threads = options.threads > 1 && !(options.solid && options.level > 0) && options.level > 0;
    const std::vector<PackInput> guarded = threads ? one_read_at_a_time(inputs, reading) : std::vector<PackInput>{};
    ArchivePacker packer(threads ? guarded : inputs, names, options, sink, stats, std::move(first),
                         archive_start(flags, {}));
    if (!packer.run())
        return fail(packer.why);
    PackResult r;
    r.ok = true;
    return r;
}

PackResult pack_unguarded(const std::vector<PackEntry>& entries, const PackOptions& options, pack::PackStats* stats)
{
    if (options.volume_size)
        return fail("pack_archive writes one archive; a volume set needs write_archive");
    std::vector<PackInput> inputs;
    for (const PackEntry& e : entries)
        inputs.push_back(memory_input(e));
    MemorySink sink;
    PackResult r = write_archive(inputs, options, sink, stats);
    if (r.ok)
        r.bytes = std::move(sink.volumes[0]);
    return r;
}

// No exception leaves the packer: out of memory (its tables, its buffers, or
// the caller's reader or sink), packing fails with NO_MEMORY.
PackResult out_of_memory()
{
    PackResult r;
    r.code = ArchiveError::NO_MEMORY;
    r.error = archive_error_text(ArchiveError::NO_MEMORY);
    return r;
}

}  // namespace

PackResult write_archive(const std::vector<PackInput>& inputs, const PackOptions& options, ArchiveSink& sink,
                         pack::PackStats* stats)
{
    try {
        return write_unguarded(inputs, options, sink, stats);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

PackResult pack_archive(const std::vector<PackEntry>& entries, const PackOptions& options, pack::PackStats* stats)
{
    try {
        return pack_unguarded(entries, options, stats);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

std::string archive_name(const std::string& path)
{
    std::string n = path;
    for (char& c : n)
        if (c == '/')
            c = '\\';
    // Repeats because dropping one prefix can uncover another: "/./a" becomes "\.\a", then ".\a",
    // then "a". A "." part further in is left as it is.
    for (;;) {
        if (!n.empty() && n[0] == '\\')
            n.erase(0, 1);
        else if (n.compare(0, 2, ".\\") == 0)
            n.erase(0, 2);
        else
            break;
    }
    if (n.empty() || n.size() > MAX_NAME)
        return "";
    // A ".." part would lead an extractor out of its folder.
    size_t part = 0;
    // Runs one step past the last character so that the final part is checked too. Only a whole
    // part counts: "a..b" passes, while "a\..\b" and "a\.." are refused.
    for (size_t i = 0; i <= n.size(); ++i) {
        if (i == n.size() || n[i] == '\\') {
            if (n.compare(part, i - part, "..") == 0)
                return "";
            part = i + 1;
        }
    }
    return n;
}
