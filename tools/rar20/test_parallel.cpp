/*
 * Walks the archive on the calling thread, gives packed entries to a pool of unpacking threads and
 * prints the results in archive order. Entries the pool does not take are unpacked during the
 * walk, and their reports wait in the same queue. The pooled reports in that queue and the entries
 * in the pool stand in the same order, so both must be added to and taken from in step. Messages
 * about the archive itself are held until the earlier reports are out.
 */
#include "tools/rar20/test_parallel.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "archive/read/unpack_pool.h"
#include "tools/rar20/commands.h"
#include "tools/rar20/names.h"
#include "tools/rar20/progress.h"

namespace {

// An entry's report: the line is known at once when it was tested on the
// walk's own thread, else when the pool hands the entry back.
struct Report {
    bool pooled = false;
    // A copy, since the reader has moved on to other entries by the time the report is printed.
    std::string name;
    std::string why;
    std::string comment_why;  // its comment is damaged
};

class Reports {
public:
    Reports(const char* path, int threads, bool all_ok) : path_(path), pool_(threads), all_ok_(all_ok) {}

    void add(Report r) { waiting_.push_back(std::move(r)); }
    // print_front needs a waiting report, so has_room must accept the entry at the latest when the
    // queue has run empty.
    void add_pooled(const ReaderEntry& e, std::vector<uint8_t> packed, std::string comment_why)
    {
        // The budget is kept by reporting the oldest first.
        while (!pool_.has_room(packed.size()))
            print_front();
        pool_.add(e, std::move(packed));
        add({true, e.name, "", std::move(comment_why)});
    }
    // Prints what is ready, in order.
    void print_ready()
    {
        // Stops at the first unfinished pooled entry: a finished report behind it waits, or the
        // order would break.
        while (!waiting_.empty() && (!waiting_.front().pooled || pool_.front_ready()))
            print_front();
    }
    void print_all()
    {
        while (!waiting_.empty())
            print_front();
    }
    bool all_ok() const { return all_ok_; }

private:
    void print_front()
    {
        Report r = std::move(waiting_.front());
        waiting_.pop_front();
        if (r.pooled) {
            // print_all and add_pooled come here without asking front_ready, so the entry at the
            // front may still be in work.
            const ReaderEntry e = pool_.take_front();
            raise_if_out_of_memory(e.error);
            if (e.error != ArchiveError::NONE)
                r.why = e.why;
        }
        progress_clear_for_stdout();
        if (!r.comment_why.empty()) {
            report_error(printable_name(path_) + ": " + message_name(r.name) + ": " + r.comment_why);
            all_ok_ = false;
        }
        if (r.why.empty()) {
            std::printf("OK %s\n", printable_name(r.name).c_str());
        } else {
            std::printf("%s\n", failed_line(r.name, r.why).c_str());
            all_ok_ = false;
        }
    }

    const char* path_;
    UnpackPool pool_;
    std::deque<Report> waiting_;
    bool all_ok_;
};

}  // namespace

int test_on_threads(const char* path, ArchiveReader& r, EntryChoice& choice, int threads, bool all_ok)
{
    Reports reports(path, threads, all_ok);
    // The progress line follows the walk, which runs ahead of the reports.
    progress_watch_reader(r);
    for (;;) {
        if (!reader_next(r)) {
            // Results already obtained are printed before an out-of-memory error can end the run.
            reports.print_all();
            raise_if_out_of_memory(r.error);
            break;
        }
        const ReaderEntry& e = r.entry;
        // The header message belongs after the reports of the entries before it.
        if (entry_header_reported(e))
            reports.print_all();
        report_entry_header(path, e);
        progress_tick();
        if (!chosen(choice, e))
            continue;
        progress_entry(e.name);
        std::vector<std::string> parts;
        std::string why;
        const std::string comment_why = comment_damaged(e.comment) ? e.comment.why : std::string();
        // A name extraction would refuse fails here too.
        if (entry_path_parts(e.name, parts, why)) {
            std::vector<uint8_t> packed;
            // When this gives false, the entry is unpacked below on this thread, without a sink as
            // its bytes are not needed.
            if (reader_take_packed(r, UnpackPool::PACKED_MAX, packed)) {
                reports.add_pooled(e, std::move(packed), comment_why);
                reports.print_ready();
                continue;
            }
            const ArchiveError err = reader_unpack(r, nullptr);
            if (err == ArchiveError::NO_MEMORY)
                reports.print_all();
            raise_if_out_of_memory(err);
            if (err != ArchiveError::NONE)
                why = e.why;
        }
        // why is still empty for a good entry; it holds text when the name was refused or
        // unpacking failed.
        reports.add({false, e.name, why, comment_why});
        reports.print_ready();
    }
    progress_end();
    return finish_chosen_walk(path, r, choice, reports.all_ok());
}
