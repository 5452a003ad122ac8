// Entry names as paths: what the archive tool may write under its folder.
#pragma once
#include <string>
#include <vector>

// Splits an entry name at backslashes and slashes into the parts of a path
// below the destination, dropping empty and "." parts. Refuses (result 0,
// `why` set) a name that holds a NUL byte, is absolute, starts with a drive
// letter, has a ".." part or is empty. Both extraction and testing use it, so
// they agree on which entries are good.
int entry_path_parts(const std::string& name, std::vector<std::string>& parts, std::string& why);
