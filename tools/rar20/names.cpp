#include "tools/rar20/names.h"

#include "archive/read/unicode_name.h"

namespace {

char fold(char c)
{
    if (c == '\\')
        return '/';
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return c;
}

// Whether `pattern` matches `name` whole. The usual two-cursor walk: on a
// mismatch, go back to the last '*' and let it take one more character. A
// later '*' never needs an earlier one to take more, so each start of the
// last '*' is tried once: at most (name + 1) * (pattern + 1) steps.
bool matches_whole(const std::string& pattern, const std::string& name, uint64_t* steps)
{
    size_t p = 0;
    size_t n = 0;
    size_t star = std::string::npos;
    size_t star_n = 0;
    uint64_t count = 0;
    while (n < name.size()) {
        ++count;
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_n = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += utf8_char_at(name, n).size;
        } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star;
            star_n += utf8_char_at(name, star_n).size;
            n = star_n;
        } else {
            break;
        }
    }
    if (steps)
        *steps += count;
    if (n < name.size())
        return false;
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace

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
    for (size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '/';
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (part == "..") {
            why = "'..' in the path refused";
            parts.clear();
            return 0;
        }
        if (part.size() > NAME_PART_MAX) {
            why = "a part of the name longer than " + std::to_string(NAME_PART_MAX) + " bytes refused";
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

int name_matches(const std::string& pattern_given, const std::string& name, uint64_t* steps)
{
    std::string pattern = pattern_given;
    while (pattern.size() > 1 && (pattern.back() == '/' || pattern.back() == '\\'))
        pattern.pop_back();
    // A leading part up to a separator: the pattern, a separator (either
    // one, folded), then anything.
    return matches_whole(pattern, name, steps) || matches_whole(pattern + "/*", name, steps);
}
