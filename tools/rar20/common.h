// What the rar20 commands that read archives share: loading the archive
// file, walking it, and reporting.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/extract.h"

// "rar20: <text>" on standard error.
void report_error(const std::string& text);
// A usage error: reported with a pointer to --help; returns EXIT_USAGE.
int report_usage_error(const std::string& text);

// Reads the whole archive file. On failure reports why and returns false.
bool load_archive_file(const char* path, std::vector<uint8_t>& bytes);

// An entry name fit for one line of a terminal: control bytes become \xNN.
std::string printable_name(const char* name);

// Walks the archive `bytes` read from `path` (decoding each entry when
// `decode` is set) and calls `visit` for each file header. Returns the exit
// status of the walk itself: EXIT_ALL_OK, or EXIT_ENTRY_FAILED when the file
// is no archive or the walk had to stop at a damaged block (reported).
int walk_archive_bytes(const char* path, const std::vector<uint8_t>& bytes, bool decode,
                       const std::function<void(const WalkEntry&)>& visit);
// The same for the file at `path`; EXIT_USAGE when it can't be read (reported).
int walk_archive_file(const char* path, bool decode, const std::function<void(const WalkEntry&)>& visit);

// Whether the entry's stored name holds a NUL byte (the walk's name stops there).
bool name_has_nul(const WalkEntry& entry);
