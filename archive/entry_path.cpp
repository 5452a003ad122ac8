/*
 * Turns an entry name into path parts in one pass, after refusing whole-name problems up front, so
 * a caller gets either a full list with result 1 or a reason with result 0.
 */
#include "archive/entry_path.h"

int entry_path_parts(const std::string& name, std::vector<std::string>& parts, std::string& why)
{
    parts.clear();
    if (name.find('\0') != std::string::npos) {
        why = "name holds a NUL byte";
        return 0;
    }
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        why = "absolute path refused";
        return 0;
    }
    if (name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
        name[1] == ':') {
        why = "drive letter refused";
        return 0;
    }
    std::string part;
    // The index runs one past the end, where a made-up '/' closes the last part: "a/./b\c" gives
    // a, b, c.
    for (size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '/';
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (part == "..") {
            why = "'..' in the path refused";
            // Parts gathered before the ".." are dropped, so a refusal leaves none behind.
            parts.clear();
            return 0;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    }
    if (parts.empty()) {
        why = "empty name";
        return 0;
    }
    return 1;
}
