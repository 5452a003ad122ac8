// rar20 p: writes the chosen entries (every one by default) to standard
// output, in archive order, as they unpack. With -mtN those of a non-solid
// archive are unpacked ahead on N threads, each whole into memory, and
// written in order: the same bytes and messages as on one thread.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/read/unpack_pool.h"
#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"

namespace {

struct StdoutSink {
    int error;  // errno of a failed write
};

// Returns 1 on success and 0 on failure. errno is saved at once, because a later library call
// could overwrite it before cmd_print builds its message.
int write_to_stdout(void* context, const uint8_t* bytes, uint32_t count)
{
    if (write_all(STDOUT_FILENO, bytes, count))
        return 1;
    static_cast<StdoutSink*>(context)->error = errno;
    return 0;
}

void report_failure(const ReaderEntry& e, ArchiveError err, const StdoutSink& out)
{
    const std::string why =
        err == ArchiveError::WRITE_FAILED ? "cannot write: " + std::string(std::strerror(out.error)) : e.why;
    std::fprintf(stderr, "%s\n", failed_line(e, why).c_str());
}

// Unpacks the current entry to standard output, as one thread does.
bool print_entry(ArchiveReader& r)
{
    StdoutSink out{0};
    const UnpackSink sink{write_to_stdout, &out};
    const ArchiveError err = reader_unpack(r, &sink);
    raise_if_out_of_memory(err);
    if (err == ArchiveError::NONE)
        return true;
    report_failure(r.entry, err, out);
    return false;
}

// ---- p on threads --------------------------------------------------------

// The bytes of an entry unpacked ahead: reserved for the whole entry, which
// never unpacks to more, so that a worker only copies.
int hold_bytes(void* context, const uint8_t* bytes, uint32_t count)
{
    std::vector<uint8_t>& held = *static_cast<std::vector<uint8_t>*>(context);
    held.insert(held.end(), bytes, bytes + count);
    return 1;
}

struct HeldEntry {
    bool pooled = false;
    uint64_t size = 0;  // UNP_SIZE, what it holds at most
    ReaderEntry entry;  // unpacked on this thread: its outcome
    std::vector<uint8_t> bytes;
    UnpackSink sink{};
};

class ThreadedPrint {
public:
    // Entries of up to HELD_MAX bytes are unpacked ahead, holding at most
    // HELD_PER_THREAD bytes for each thread; larger ones are written as they
    // unpack, once everything before them is out.
    static constexpr uint64_t HELD_MAX = uint64_t{8} << 20;
    static constexpr uint64_t HELD_PER_THREAD = uint64_t{16} << 20;

    explicit ThreadedPrint(int threads) : held_max_(static_cast<uint64_t>(threads) * HELD_PER_THREAD), pool_(threads) {}

    void add(ArchiveReader& r)
    {
        const ReaderEntry& e = r.entry;
        const uint64_t size = e.header.UNP_SIZE;
        if (size > HELD_MAX) {
            write_all_held();
            if (!print_entry(r))
                all_ok_ = false;
            return;
        }
        while (!waiting_.empty() && held_ + size > held_max_)
            write_front();
        auto h = std::make_unique<HeldEntry>();
        h->size = size;
        h->bytes.reserve(static_cast<size_t>(size));
        h->sink = {hold_bytes, &h->bytes};
        std::vector<uint8_t> packed;
        if (reader_take_packed(r, UnpackPool::PACKED_MAX, packed)) {
            while (!pool_.has_room(packed.size()))
                write_front();
            // In its place before the pool has it, and failed unless the pool takes it.
            HeldEntry& queued = *h;
            queued.entry.error = ArchiveError::NO_MEMORY;
            hold(std::move(h));
            pool_.add(e, std::move(packed), &queued.sink);
            queued.pooled = true;
            queued.entry.error = ArchiveError::NONE;
        } else {
            reader_unpack(r, &h->sink);
            h->entry = r.entry;
            hold(std::move(h));
        }
    }

    // Writes what is ready, in order.
    void write_ready()
    {
        while (!waiting_.empty() && (!waiting_.front()->pooled || pool_.front_ready()))
            write_front();
    }

    void write_all_held()
    {
        while (!waiting_.empty())
            write_front();
    }

    bool all_ok() const { return all_ok_; }
    // Whether what stopped the walk came while an entry was being written.
    bool stopped_in_turn() const { return writing_; }

private:
    void hold(std::unique_ptr<HeldEntry> h)
    {
        waiting_.push_back(std::move(h));
        held_ += waiting_.back()->size;
    }

    void write_front()
    {
        writing_ = true;
        std::unique_ptr<HeldEntry> h = std::move(waiting_.front());
        waiting_.pop_front();
        held_ -= h->size;
        if (h->pooled)
            h->entry = pool_.take_front();
        ArchiveError err = h->entry.error;
        raise_if_out_of_memory(err);
        StdoutSink out{0};
        if (!h->bytes.empty() && !write_to_stdout(&out, h->bytes.data(), static_cast<uint32_t>(h->bytes.size())))
            err = ArchiveError::WRITE_FAILED;
        if (err != ArchiveError::NONE) {
            report_failure(h->entry, err, out);
            all_ok_ = false;
        }
        writing_ = false;
    }

    uint64_t held_ = 0;
    uint64_t held_max_;
    bool all_ok_ = true;
    bool writing_ = false;
    // Before the pool, so that its workers have ended before the bytes go.
    std::deque<std::unique_ptr<HeldEntry>> waiting_;
    UnpackPool pool_;
};

int print_on_threads(const char* path, ArchiveReader& r, EntryChoice& choice, int threads)
{
    ThreadedPrint p(threads);
    try {
        for (;;) {
            if (!reader_next(r)) {
                p.write_all_held();
                raise_if_out_of_memory(r.error);
                break;
            }
            const ReaderEntry& e = r.entry;
            if (entry_header_reported(e))
                p.write_all_held();
            report_entry_header(path, e);
            if (!e.is_directory && chosen(choice, e)) {
                p.add(r);
                p.write_ready();
            }
        }
    } catch (const std::bad_alloc&) {
        // Memory ran out on the walk, at an entry one thread would have
        // reached after writing those held.
        if (!p.stopped_in_turn())
            p.write_all_held();
        throw;
    }
    return finish_chosen_walk(path, r, choice, p.all_ok());
}

}  // namespace

int cmd_print(int argc, char** argv)
{
    int threads = default_threads();
    for (; argc > 0 && parse_threads(argv[0], threads); --argc, ++argv) {
    }
    if (argc < 1)
        return report_usage_error("p: missing ARCHIVE");
    const char* path = argv[0];
    EntryChoice choice = choose_entries(argc - 1, argv + 1);
    ArchiveReader r;
    const int opened = open_archive_file(path, r);
    if (opened != EXIT_ALL_OK)
        return opened;
    if (threads > 1 && !(r.main.HEAD_FLAGS & ARCHIVE_SOLID))
        return print_on_threads(path, r, choice, threads);
    bool all_ok = true;
    while (next_entry(path, r)) {
        if (r.entry.is_directory || !chosen(choice, r.entry))
            continue;
        if (!print_entry(r))
            all_ok = false;
    }
    return finish_chosen_walk(path, r, choice, all_ok);
}
