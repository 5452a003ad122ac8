// rar20 t: unpacks every entry in memory, in one pass, and checks it.
#include <cstdio>
#include <string>

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"

int cmd_test(int argc, char** argv)
{
    if (argc != 1)
        return report_usage_error(argc == 0 ? "t: missing ARCHIVE" : "t: too many arguments");
    bool all_ok = true;
    const int status = walk_archive_file(argv[0], true, [&](const WalkEntry& e) {
        const std::string name = printable_name(e.name);
        if (e.error == ExtractError::NONE) {
            std::printf("OK %s\n", name.c_str());
        } else {
            std::printf("FAILED %s: %s\n", name.c_str(), extract_error_text(e.error));
            all_ok = false;
        }
    });
    if (status != EXIT_ALL_OK)
        return status;
    return all_ok ? EXIT_ALL_OK : EXIT_ENTRY_FAILED;
}
