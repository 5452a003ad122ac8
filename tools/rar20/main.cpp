#include <cstdio>
#include <cstring>
#include <new>

#include "tools/rar20/commands.h"

namespace {

const char USAGE[] =
    "usage: rar20 COMMAND [options] ARCHIVE [FILE...]\n"
    "\n"
    "commands:\n"
    "  l ARCHIVE              list the entries\n"
    "  t ARCHIVE [NAME...]    unpack the entries and check them, writing nothing\n"
    "  x [-o] ARCHIVE [DIR [NAME...]]\n"
    "                         extract the good entries under DIR (default: .);\n"
    "                         -o overwrites existing files\n"
    "  p ARCHIVE [NAME...]    write the entries to standard output\n"
    "  c ARCHIVE              write the archive comment to standard output\n"
    "  a [options] ARCHIVE FILE...\n"
    "                         write a new RAR 2.0 archive of the files, in order:\n"
    "                         -m0 store, -m1 fastest .. -m5 smallest (default -m3),\n"
    "                         -mm multimedia (audio) mode where it pays, -s solid,\n"
    "                         --mtime=SECONDS one fixed time for every entry,\n"
    "                         -o replace an existing archive, -zFILE attach FILE\n"
    "                         as the archive comment, -vSIZE write volumes of at\n"
    "                         most SIZE bytes (k, m: KiB, MiB): NAME.rar, NAME.r00, ..\n"
    "\n"
    "NAME chooses entries by name, or by wildcard (* and ?); a folder's name\n"
    "chooses what is in it. Without NAME every entry is chosen.\n"
    "A volume set (NAME.rar, NAME.r00, NAME.r01, ...) is read from the volume given on.\n"
    "\n"
    "exit status: 0 all entries OK, 1 an entry failed or not an archive,\n"
    "2 usage error or unreadable file\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
        std::fputs(USAGE, stdout);
        return EXIT_ALL_OK;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::puts("rar20 (Quindora) 0.9");
        return EXIT_ALL_OK;
    }
    struct {
        const char* name;
        int (*run)(int, char**);
    } const commands[] = {{"l", cmd_list}, {"t", cmd_test}, {"x", cmd_extract}, {"p", cmd_print}, {"c", cmd_comment}, {"a", cmd_add}};
    for (const auto& c : commands) {
        if (std::strcmp(command, c.name) != 0)
            continue;
        // Running out of memory ends the command wherever it happens: what
        // is half written is dropped on the way out, as on any failure.
        try {
            return c.run(argc - 2, argv + 2);
        } catch (const std::bad_alloc&) {
            std::fflush(stdout);
            std::fputs("rar20: out of memory\n", stderr);
            return EXIT_USAGE;
        }
    }
    std::fprintf(stderr, "rar20: unknown command '%s' (try 'rar20 --help')\n", command);
    return EXIT_USAGE;
}
