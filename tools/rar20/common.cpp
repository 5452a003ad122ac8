/*
 * These helpers carry what the commands share: messages on stderr, the walk through an archive,
 * the choice of entries by pattern, complete writes and the thread count. A walk starts with
 * open_archive_file, steps with next_entry until it returns 0, and ends in finish_walk, either
 * directly or through finish_chosen_walk, which turns the reader's last error into an exit status
 * and closes it. An EntryChoice goes along with the walk and collects which patterns matched.
 * Exclusions are one list for the whole process, so they must be added before entries are tested.
 */
#include "tools/rar20/common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "archive/read/unicode_name.h"
#include "tools/rar20/commands.h"
#include "tools/rar20/names.h"
#include "tools/rar20/progress.h"

// Flushing stdout first keeps output already printed ahead of the message when both streams go to
// the same place.
void report_error(const std::string& text)
{
    progress_clear();
    std::fflush(stdout);
    std::fprintf(stderr, "rar20: %s\n", text.c_str());
}

// Returns the status, so that a command can report and return in one statement.
int report_usage_error(const std::string& text)
{
    progress_clear();
    std::fflush(stdout);
    std::fprintf(stderr, "rar20: %s (try 'rar20 --help')\n", text.c_str());
    return EXIT_USAGE;
}

namespace {

// Characters a terminal would act on instead of showing: C0 and C1
// controls, DEL, and the marks that reorder or break lines.
bool acts_on_terminal(int32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_visible(std::string& out, const std::string& s, size_t i, Utf8Char ch)
{
    char esc[16];
    if (ch.code_point < 0 || (ch.size == 1 && acts_on_terminal(ch.code_point))) {
        std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(s[i]));
        out += esc;
    } else if (acts_on_terminal(ch.code_point)) {
        std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(ch.code_point));
        out += esc;
    } else {
        out.append(s, i, ch.size);
    }
}

}  // namespace

std::string printable_name(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const Utf8Char ch = utf8_char_at(name, i);
        append_visible(out, name, i, ch);
        i += ch.size;
    }
    return out;
}

std::string message_name(const std::string& name)
{
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < name.size(); ++count) {
        const Utf8Char ch = utf8_char_at(name, i);
        // Past the limit the loop still counts, since the suffix gives the full length in
        // characters, not bytes.
        if (count < MESSAGE_NAME_MAX)
            append_visible(out, name, i, ch);
        i += ch.size;
    }
    if (count > MESSAGE_NAME_MAX)
        out += "... (" + std::to_string(count) + " characters)";
    return out;
}

void raise_if_out_of_memory(ArchiveError error)
{
    if (error == ArchiveError::NO_MEMORY)
        throw std::bad_alloc();
}

// On success the reader stays open for the caller; on failure it is closed here. A file that can't
// be opened or read gives EXIT_USAGE, any other failure EXIT_ENTRY_FAILED.
int open_archive_file(const char* path, ArchiveReader& r)
{
    const ArchiveError err = reader_open_file(r, path);
    raise_if_out_of_memory(err);
    if (err == ArchiveError::NONE)
        return EXIT_ALL_OK;
    if (err == ArchiveError::NOT_AN_ARCHIVE || err == ArchiveError::HEADER_DAMAGED)
        report_error(printable_name(path) + ": " + message_name(r.why));
    else
        report_error(message_name(r.why));
    reader_close(r);
    return err == ArchiveError::OPEN_FAILED || err == ArchiveError::READ_FAILED ? EXIT_USAGE : EXIT_ENTRY_FAILED;
}

// Returns 0 both at the end and on an error; r.error keeps the difference for finish_walk.
int next_entry(const char* path, ArchiveReader& r)
{
    if (!reader_next(r)) {
        raise_if_out_of_memory(r.error);
        return 0;
    }
    report_entry_header(path, r.entry);
    return 1;
}

bool entry_header_reported(const ReaderEntry& e)
{
    return !(e.header.HEAD_FLAGS & LONG_BLOCK);
}

void report_entry_header(const char* path, const ReaderEntry& e)
{
    if (entry_header_reported(e))
        report_error(printable_name(path) + ": " + message_name(e.name) +
                     ": file header without LONG_BLOCK (0x8000); its PACK_SIZE bytes are taken as its data");
}

bool comment_damaged(const Comment& c)
{
    return c.present && (c.error == ArchiveError::DAMAGED || c.error == ArchiveError::BAD_CRC);
}

int finish_walk(const char* path, ArchiveReader& r)
{
    // Read before reader_close, because the status depends on it afterwards.
    const bool ended_early = r.error != ArchiveError::NONE;
    if (ended_early)
        report_error(printable_name(path) + ": " + message_name(r.why) + "; nothing after it is read");
    reader_close(r);
    return ended_early ? EXIT_ENTRY_FAILED : EXIT_ALL_OK;
}

std::string failed_line(const ReaderEntry& entry, const std::string& why)
{
    return failed_line(entry.name, why);
}

std::string failed_line(const std::string& name, const std::string& why)
{
    return "FAILED " + message_name(name) + ": " + message_name(why);
}

// With no arguments the pattern list is empty, which chosen() takes as every entry not excluded.
EntryChoice choose_entries(int argc, char** argv)
{
    EntryChoice c;
    c.patterns.assign(argv, argv + argc);
    c.used.assign(c.patterns.size(), false);
    return c;
}

namespace {

std::vector<std::string>& exclusions()
{
    static std::vector<std::string> patterns;
    return patterns;
}

}  // namespace

void add_exclusion(const std::string& pattern)
{
    exclusions().push_back(pattern);
}

bool excluded_name(const std::string& path)
{
    // The search starts before the last character, so a trailing separator doesn't count as the
    // cut: "docs/old/" is cut at index 4 and leaves "old/".
    const size_t cut = path.find_last_of("/\\", path.size() > 1 ? path.size() - 2 : 0);
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    for (const std::string& p : exclusions())
        if (name_matches(p, path) || name_matches(p, last))
            return true;
    return false;
}

// Exclusion wins over the patterns, and an excluded entry marks none of them as used.
bool chosen(EntryChoice& choice, const ReaderEntry& entry)
{
    if (excluded_name(entry.name))
        return false;
    if (choice.patterns.empty())
        return true;
    bool any = false;
    // No early exit: each pattern that matches must be marked, or finish_chosen_walk would report
    // it as unmatched.
    for (size_t i = 0; i < choice.patterns.size(); ++i) {
        if (name_matches(choice.patterns[i], entry.name)) {
            choice.used[i] = true;
            any = true;
        }
    }
    return any;
}

int finish_chosen_walk(const char* path, ArchiveReader& r, const EntryChoice& choice, bool all_ok)
{
    const int walk = finish_walk(path, r);
    for (size_t i = 0; i < choice.patterns.size(); ++i) {
        if (!choice.used[i]) {
            report_error("no entry matches '" + message_name(choice.patterns[i]) + "'");
            all_ok = false;
        }
    }
    return walk == EXIT_ALL_OK && all_ok ? EXIT_ALL_OK : EXIT_ENTRY_FAILED;
}

// Returns 1 once everything is written, also for size 0. A short write continues with the rest,
// and a write of 0 bytes counts as failure, so the loop can't spin.
int write_all(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 1;
}

bool parse_threads(const std::string& option, int& threads)
{
    // Allows one to three digits without a leading zero, so `n` stays at most 999 and can't
    // overflow. `threads` changes only on success.
    if (option.size() < 4 || option.size() > 6 || option.compare(0, 3, "-mt") != 0 || option[3] == '0')
        return false;
    int n = 0;
    for (size_t i = 3; i < option.size(); ++i) {
        if (option[i] < '0' || option[i] > '9')
            return false;
        n = n * 10 + (option[i] - '0');
    }
    if (n > MAX_THREADS)
        return false;
    threads = n;
    return true;
}

int default_threads()
{
    int n = 0;
#ifdef __linux__
    // The affinity mask counts the CPUs this process may run on, which can be fewer than the
    // machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
#endif
    if (n <= 0)
        n = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    return n < 1 ? 1 : n > MAX_THREADS ? MAX_THREADS : n;
}
