/*
 * Runs the rar20 command line: the first argument selects a row of a table, and that row's
 * function gets the remaining arguments and supplies the exit status. Before the call, the
 * exclusion and quiet options are taken out of the argument list in place and passed on through
 * add_exclusion and progress_quiet, so the command sees only what is left. Help, version and
 * unknown commands are answered here without opening an archive.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"
#include "tools/rar20/progress.h"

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
    "  e [-o] ARCHIVE [DIR [NAME...]]\n"
    "                         the same without the entries' folders: every file\n"
    "                         straight into DIR\n"
    "  p ARCHIVE [NAME...]    write the entries to standard output\n"
    "  c ARCHIVE              write the archive comment to standard output\n"
    "  a [options] ARCHIVE FILE|FOLDER...\n"
    "                         add the files, and folders with all they hold, to\n"
    "                         the archive (made when missing), replacing entries\n"
    "                         of the same name:\n"
    "                         -m0 store, -m1 fastest .. -m5 smallest (default -m3),\n"
    "                         -mm multimedia (audio) mode where it pays, -s solid,\n"
    "                         --mtime=SECONDS one fixed time for every entry,\n"
    "                         -o start a new archive, replacing an existing one,\n"
    "                         -zFILE attach FILE as the archive comment, -vSIZE\n"
    "                         write volumes of at most SIZE bytes (k, m: KiB, MiB):\n"
    "                         NAME.rar, NAME.r00, ..\n"
    "  u [options] ARCHIVE FILE|FOLDER...\n"
    "                         as a, but only files missing from the archive or\n"
    "                         newer than their entry\n"
    "  d ARCHIVE NAME...      delete the entries\n"
    "\n"
    "-xPATTERN, before ARCHIVE and repeatable, leaves out the files (a, u) or\n"
    "entries (x, e, t, p) whose path or last part PATTERN matches.\n"
    "On a terminal a, u, x, e and t show how far they are on standard error;\n"
    "-q, before ARCHIVE, keeps them quiet.\n"
    "-mtN, before ARCHIVE, packs (a, u), tests (t), extracts (x, e) or prints (p)\n"
    "the entries of a non-solid archive on N threads, the same archive, files and\n"
    "output (default: one per core).\n"
    "NAME chooses entries by name, or by wildcard (* and ?); a folder's name\n"
    "chooses what is in it. Without NAME every entry is chosen.\n"
    "A volume set (NAME.rar, NAME.r00, NAME.r01, ...) is read from the volume given on.\n"
    "\n"
    "exit status: 0 all entries OK, 1 an entry failed or not an archive,\n"
    "2 usage error or unreadable file\n";

// Takes the -xPATTERN options, and -q for those that show progress, from
// among the options before the archive, for the commands that have them; the
// rest stay in order. False on a bare "-x".
bool take_exclusions(const char* command, int& argc, char** argv)
{
    // The command must not be empty, because strchr also finds the terminating NUL and command[1]
    // would then lie past the end; main calls this only after a match in its table. For l, c and d
    // the arguments stay untouched, so a -x given there reaches the command itself.
    if (std::strchr("auxetp", command[0]) == nullptr || command[1] != '\0')
        return true;
    int kept = 0;
    int i = 0;
    // Options end at the first argument without a dash, at a lone "-" or at "--". With -q -s -xa
    // b.rar -xc the loop stops at b.rar and leaves -s b.rar -xc, so the count goes from 5 to 3 and
    // the late -xc is an ordinary argument.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0' && std::strcmp(argv[i], "--") != 0; ++i) {
        // The letter p is missing from this list, so a -q given to p stays among its arguments.
        if (argv[i][1] == 'q' && argv[i][2] == '\0' && std::strchr("auxet", command[0]) != nullptr) {
            progress_quiet();
        } else if (argv[i][1] == 'x') {
            // The count is not updated on this way out although earlier slots may already have
            // moved, so the caller has to give up on the arguments.
            if (argv[i][2] == '\0')
                return false;
            add_exclusion(argv[i] + 2);
        } else {
            // kept is at most i, so compacting in place can't overwrite an argument that is still
            // unread.
            argv[kept++] = argv[i];
        }
    }
    // The rest is copied without a look at it, including the "--" itself, which the command still
    // gets.
    for (; i < argc; ++i)
        argv[kept++] = argv[i];
    argc = kept;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // A bare call counts as asking for help, hence standard output and success, while an unknown
    // command is an error on stderr.
    if (argc < 2) {
        std::fputs(USAGE, stdout);
        return EXIT_ALL_OK;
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
    // Names are compared whole, so the order of the rows doesn't matter. A new command that should
    // take -x or -q also needs its letter in the strings of take_exclusions.
    struct {
        const char* name;
        int (*run)(int, char**);
    } const commands[] = {{"l", cmd_list}, {"t", cmd_test}, {"x", cmd_extract}, {"p", cmd_print}, {"c", cmd_comment}, {"a", cmd_add},
                          {"e", cmd_extract_flat}, {"d", cmd_delete}, {"u", cmd_update}};
    for (const auto& c : commands) {
        if (std::strcmp(command, c.name) != 0)
            continue;
        // This can be 0, as for "rar20 l", and the command then starts with an empty list.
        int args = argc - 2;
        if (!take_exclusions(command, args, argv + 2))
            return report_usage_error(std::string(command) + ": -x needs a PATTERN");
        // Running out of memory ends the command wherever it happens: what
        // is half written is dropped on the way out, as on any failure.
        try {
            return c.run(args, argv + 2);
        } catch (const std::bad_alloc&) {
            // Flushing first puts what the command already printed ahead of the message when both
            // streams go to the same place.
            std::fflush(stdout);
            std::fputs("rar20: out of memory\n", stderr);
            return EXIT_USAGE;
        }
    }
    std::fprintf(stderr, "rar20: unknown command '%s' (try 'rar20 --help')\n", command);
    return EXIT_USAGE;
}
