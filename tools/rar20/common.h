// What the rar20 commands share: reporting; and those that read archives:
// opening the archive, walking it, choosing entries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/read/reader.h"

// "rar20: <text>" on standard error.
void report_error(const std::string& text);
// A usage error: reported with a pointer to --help; returns EXIT_USAGE.
int report_usage_error(const std::string& text);

// A name fit for one line of a terminal. Read as UTF-8; bytes that are not
// part of well-formed UTF-8 and the controls among them become \xNN,
// controls written as UTF-8 (C1) and the marks that reorder or break lines
// (U+061C, U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069) \uNNNN.
std::string printable_name(const std::string& name);
// The same for a message, cut after MESSAGE_NAME_MAX characters.
constexpr size_t MESSAGE_NAME_MAX = 1000;
std::string message_name(const std::string& name);

// The library reports running out of memory as NO_MEMORY; the command then
// ends as it does on any std::bad_alloc (main says so and exits with 2).
void raise_if_out_of_memory(ArchiveError error);

// Opens the archive at `path` (for a volume set, any of its volumes). On
// failure reports why and returns the exit status: EXIT_USAGE when the file
// can't be read, EXIT_ENTRY_FAILED when it is no archive or its main header
// is damaged. EXIT_ALL_OK when it is open.
int open_archive_file(const char* path, ArchiveReader& r);

// Moves to the next entry (reader_next), reporting what the tool says about
// its header. 0 at the end of the walk.
int next_entry(const char* path, ArchiveReader& r);
// What next_entry says about an entry's header on standard error, if anything.
bool entry_header_reported(const ReaderEntry& entry);
void report_entry_header(const char* path, const ReaderEntry& entry);

// Whether a comment is there but damaged (it fails its CRC, or its block
// does not fit): a failure of the archive, which l and t report. One packed
// by another version is only not shown.
bool comment_damaged(const Comment& c);

// Reports how the walk ended when it stopped early, closes the archive, and
// returns the walk's exit status: EXIT_ALL_OK or EXIT_ENTRY_FAILED.
int finish_walk(const char* path, ArchiveReader& r);

// "FAILED <name>: <why>", the name escaped and cut.
std::string failed_line(const ReaderEntry& entry, const std::string& why);
std::string failed_line(const std::string& name, const std::string& why);

// The entry names or wildcards given after the archive; none chooses every entry.
struct EntryChoice {
    std::vector<std::string> patterns;
    std::vector<bool> used;
};
EntryChoice choose_entries(int argc, char** argv);
bool chosen(EntryChoice& choice, const ReaderEntry& entry);
// Ends a walk over chosen entries: finish_walk, then each pattern that chose
// nothing is reported. EXIT_ALL_OK only when the walk, every pattern and every
// entry (all_ok) were good.
int finish_chosen_walk(const char* path, ArchiveReader& r, const EntryChoice& choice, bool all_ok);

// -mtN: N threads, 1 to MAX_THREADS. The default is one for each core this
// process may run on.
constexpr int MAX_THREADS = 256;
bool parse_threads(const std::string& option, int& threads);
int default_threads();

// Writes all bytes to a descriptor; 0 when writing failed (errno says why).
int write_all(int fd, const uint8_t* data, size_t size);

// -xPATTERN (repeatable): files (for a and u) and entries (for x, e, t and p)
// whose path, or whose last part, a pattern matches are left out. main takes
// them from among the options before the archive.
void add_exclusion(const std::string& pattern);
bool excluded_name(const std::string& path);
