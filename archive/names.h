// Entry names: as UTF-8, as paths the archive tool may write under its
// folder, and as chosen on its command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One character of a string read as UTF-8: its code point, or -1 for a byte
// that is not part of well-formed UTF-8 (overlong forms, surrogates and code
// points past U+10FFFF included); and its size in bytes.
struct Utf8Char {
    int32_t code_point;
    size_t size;
};
Utf8Char utf8_char_at(const std::string& s, size_t i);

// Splits an entry name at backslashes and slashes into the parts of a path
// below the destination, dropping empty and "." parts. Refuses (result 0,
// `why` set) a name that holds a NUL byte, is absolute, starts with a drive
// letter, has a ".." part or is empty. Both extraction and testing use it, so
// they agree on which entries are good.
int entry_path_parts(const std::string& name, std::vector<std::string>& parts, std::string& why);

// Whether an entry name is chosen by a name or wildcard given on the command
// line: '*' stands for any characters, '?' for one; ASCII case and the two
// separators '\\' and '/' are folded. A pattern that matches a leading part
// of the name, up to a separator, chooses everything below it too.
int name_matches(const std::string& pattern, const std::string& name);
