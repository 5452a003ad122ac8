// rar20 p: writes the chosen entries (every one by default) to standard
// output, in archive order, as they unpack.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"

namespace {

struct StdoutSink {
    int error;  // errno of a failed write
};

int write_to_stdout(void* context, const uint8_t* bytes, uint32_t count)
{
    if (write_all(STDOUT_FILENO, bytes, count))
        return 1;
    static_cast<StdoutSink*>(context)->error = errno;
    return 0;
}

}  // namespace

int cmd_print(int argc, char** argv)
{
    if (argc < 1)
        return report_usage_error("p: missing ARCHIVE");
    const char* path = argv[0];
    EntryChoice choice = choose_entries(argc - 1, argv + 1);
    ArchiveReader r;
    const int opened = open_archive_file(path, r);
    if (opened != EXIT_ALL_OK)
        return opened;
    bool all_ok = true;
    StdoutSink out{0};
    const UnpackSink sink{write_to_stdout, &out};
    while (next_entry(path, r)) {
        if (r.entry.is_directory || !chosen(choice, r.entry))
            continue;
        const ArchiveError err = reader_unpack(r, &sink);
        raise_if_out_of_memory(err);
        if (err != ArchiveError::NONE) {
            const std::string why =
                err == ArchiveError::WRITE_FAILED ? "cannot write: " + std::string(std::strerror(out.error)) : r.entry.why;
            std::fprintf(stderr, "%s\n", failed_line(r.entry, why).c_str());
            all_ok = false;
        }
    }
    return finish_chosen_walk(path, r, choice, all_ok);
}
