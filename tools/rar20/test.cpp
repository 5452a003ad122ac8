// rar20 t: unpacks the chosen entries (every one by default), in one pass,
// checking each one's size and CRC-32 and that extraction would accept its name.
// With -mtN those of a non-solid archive are unpacked on N threads.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"
#include "tools/rar20/names.h"
#include "tools/rar20/progress.h"
#include "tools/rar20/test_parallel.h"

int cmd_test(int argc, char** argv)
{
    int threads = default_threads();
    for (; argc > 0 && parse_threads(argv[0], threads); --argc, ++argv) {
    }
    if (argc < 1)
        return report_usage_error("t: missing ARCHIVE");
    const char* path = argv[0];
    EntryChoice choice = choose_entries(argc - 1, argv + 1);
    ArchiveReader r;
    const int opened = open_archive_file(path, r);
    if (opened != EXIT_ALL_OK)
        return opened;
    bool all_ok = true;
    if (comment_damaged(r.comment)) {
        report_error(printable_name(path) + ": archive " + r.comment.why);
        all_ok = false;
    }
    if (threads > 1 && !(r.main.HEAD_FLAGS & ARCHIVE_SOLID))
        return test_on_threads(path, r, choice, threads, all_ok);
    progress_watch_reader(r);
    while (next_entry(path, r)) {
        const ReaderEntry& e = r.entry;
        if (!chosen(choice, e))
            continue;
        std::vector<std::string> parts;
        std::string why;
        // A name extraction would refuse fails here too.
        progress_entry(e.name);
        if (entry_path_parts(e.name, parts, why)) {
            const ArchiveError err = reader_unpack(r, progress_sink());
            raise_if_out_of_memory(err);
            if (err != ArchiveError::NONE)
                why = e.why;
        }
        progress_clear_for_stdout();
        if (comment_damaged(e.comment)) {
            report_error(printable_name(path) + ": " + message_name(e.name) + ": " + e.comment.why);
            all_ok = false;
        }
        if (why.empty()) {
            std::printf("OK %s\n", printable_name(e.name).c_str());
        } else {
            std::printf("%s\n", failed_line(e, why).c_str());
            all_ok = false;
        }
        progress_tick();
    }
    progress_end();
    return finish_chosen_walk(path, r, choice, all_ok);
}
