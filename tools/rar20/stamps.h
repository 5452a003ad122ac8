// What rar20 x sets on a file or directory it writes, from the entry's header.
#pragma once
#include <string>

#include "archive/read/reader.h"

// Gives the open file or directory `fd` the entry's time and, as far as this
// system has them, its permissions (extract.cpp tells which). False when one can't
// be set, with `why` saying which and why.
bool apply_stamps(int fd, const ArchiveEntry& header, bool directory, std::string& why);
