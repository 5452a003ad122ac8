// Which entries rar20 writes and which it chooses: the paths it may write
// under its folder, and the names and wildcards given on its command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Splits an entry name at backslashes and slashes into the parts of a path
// below the destination, dropping empty and "." parts. Refuses (result 0,
// `why` set) a name that holds a NUL byte, is absolute, starts with a drive
// letter, has a ".." part, a part longer than NAME_PART_MAX bytes (which no
// file system here would take) or is empty. Extraction, testing and adding
// use it, so they agree on which entries are good.
constexpr size_t NAME_PART_MAX = 255;
int entry_path_parts(const std::string& name, std::vector<std::string>& parts, std::string& why);

// Whether an entry name is chosen by a name or wildcard given on the command
// line: '*' stands for any characters, '?' for one; ASCII case and the two
// separators '\\' and '/' are folded. A pattern that matches a leading part
// of the name, up to a separator, chooses everything below it too.
// The time is at most proportional to the name's length times the pattern's,
// whatever the two hold; `steps`, when given, counts it.
int name_matches(const std::string& pattern, const std::string& name, uint64_t* steps = nullptr);
