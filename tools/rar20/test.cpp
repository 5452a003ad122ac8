// rar20 t: unpacks every entry in memory, in one pass, and checks it.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/entry_path.h"

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"

int cmd_test(int argc, char** argv)
{
    if (argc != 1)
        return report_usage_error(argc == 0 ? "t: missing ARCHIVE" : "t: too many arguments");
    bool all_ok = true;
    const int status = walk_archive_file(argv[0], true, [&](const WalkEntry& e) {
        // The names extraction would refuse fail here too.
        std::vector<std::string> parts;
        std::string why;
        if (e.error != ExtractError::NONE)
            why = extract_error_text(e.error);
        else
            entry_path_parts(stored_name(e), parts, why);
        if (why.empty()) {
            std::printf("OK %s\n", printable_name(stored_name(e)).c_str());
        } else {
            std::printf("FAILED %s: %s\n", message_name(stored_name(e)).c_str(), why.c_str());
            all_ok = false;
        }
    });
    if (status != EXIT_ALL_OK)
        return status;
    return all_ok ? EXIT_ALL_OK : EXIT_ENTRY_FAILED;
}
