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

// An entry name fit for one line of a terminal. Read as UTF-8; bytes that are
// not part of well-formed UTF-8 and the controls among them become \xNN,
// controls written as UTF-8 (C1) and the marks that reorder or break lines
// (U+061C, U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069) \uNNNN.
std::string printable_name(const std::string& name);
// The same for a message, cut after MESSAGE_NAME_MAX characters.
constexpr size_t MESSAGE_NAME_MAX = 1000;
std::string message_name(const std::string& name);

// Walks the archive `bytes` read from `path` (decoding each entry when
// `decode` is set) and calls `visit` for each file header. Returns the exit
// status of the walk itself: EXIT_ALL_OK, or EXIT_ENTRY_FAILED when the file
// is no archive or the walk had to stop at a damaged block (reported).
int walk_archive_bytes(const char* path, const std::vector<uint8_t>& bytes, bool decode,
                       const std::function<void(const WalkEntry&)>& visit);
// The same for the file at `path`; EXIT_USAGE when it can't be read (reported).
int walk_archive_file(const char* path, bool decode, const std::function<void(const WalkEntry&)>& visit);

// The entry's name as stored, NUL bytes included.
std::string stored_name(const WalkEntry& entry);
