/*
 * Keeps one process-wide record of how much input has been consumed and draws it as a status line
 * on standard error. The position comes either from a byte counter, which the wrapped readers of
 * the inputs advance, or from the volume and offset of a watched ArchiveReader. Drawing goes
 * through progress_tick, which limits the rate and calls draw. The first question to enabled()
 * settles for the rest of the run whether anything is shown, so progress_quiet has to come before
 * it. progress_end must be called before a watched reader goes away.
 */
#include "tools/rar20/progress.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/rar20/common.h"

namespace {

struct State {
    bool quiet = false;
    bool checked = false;
    bool on = false;    // standard error is a terminal and not -q
    bool drawn = false;  // a line is on the screen
    uint64_t total = 0;
    uint64_t done = 0;   // for inputs
    const ArchiveReader* reader = nullptr;
    std::vector<uint64_t> volume_start;  // for a reader: where each volume begins in the whole
    std::string name;
    double started = 0;
    double last_drawn = -1;
};

State& state()
{
    static State s;
    return s;
}

double now()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool enabled()
{
    // The first call also starts the clock that the rate is measured from.
    State& s = state();
    if (!s.checked) {
        s.checked = true;
        s.on = !s.quiet && ::isatty(STDERR_FILENO);
        s.started = now();
    }
    return s.on;
}

unsigned columns()
{
    struct winsize w {};
    // A failed call or a width below 20, including 0, falls back to 80 columns.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col >= 20)
        return w.ws_col;
    return 80;
}

// The first `n` characters of UTF-8 text.
std::string first_chars(const std::string& text, size_t n)
{
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        // Continuation bytes (10xxxxxx) go along with their lead byte, so the cut never splits a
        // character.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

size_t chars(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

uint64_t position()
{
    State& s = state();
    if (!s.reader)
        return s.done;
    const ArchiveReader& r = *s.reader;
    // With volumes of 1000, 1000 and 400 bytes the starts are 0, 1000 and 2000, so 150 bytes into
    // the third is 2150 of 2400, drawn as 89%. A volume beyond the list counts from the total,
    // which draw caps at 100%.
    const uint64_t base = r.volume_index < s.volume_start.size() ? s.volume_start[r.volume_index] : s.total;
    return base + (r.entry_open ? r.data_pos : r.pos);
}

void draw()
{
    State& s = state();
    const double t = now();
    const uint64_t at = position();
    const unsigned percent = s.total ? static_cast<unsigned>(std::min<uint64_t>(at, s.total) * 100 / s.total) : 0;
    const double rate = t > s.started ? static_cast<double>(at) / (t - s.started) / (1024.0 * 1024.0) : 0;
    char head[32];
    char tail[32];
    std::snprintf(head, sizeof head, "%3u%%  ", percent);
    std::snprintf(tail, sizeof tail, "  %.1f MiB/s", rate);
    std::string name = printable_name(s.name);
    // The extra column keeps the cursor off the right edge, where the line could wrap and "\r"
    // would no longer reach its start.
    const size_t used = chars(head) + chars(tail) + 1;
    // With a head of 6 characters and a tail of 12, 80 columns leave 61. A name of 70 then loses
    // its first 12 characters and shows "..." and the last 58.
    const size_t room = columns() > used ? columns() - used : 0;
    // A name too long keeps its end, where it differs from its neighbours.
    if (chars(name) > room)
        name = room > 3 ? "..." + name.substr(first_chars(name, chars(name) - room + 3).size()) : "";
    // The escape erases what a longer previous line left behind.
    const std::string line = std::string("\r") + head + name + tail + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    s.drawn = true;
    s.last_drawn = t;
}

int count_only(void*, const uint8_t*, uint32_t)
{
    progress_tick();
    return 1;
}

}  // namespace

void progress_quiet()
{
    state().quiet = true;
}

void progress_watch_inputs(std::vector<PackInput>& inputs)
{
    if (!enabled())
        return;
    State& s = state();
    s.total = 0;
    for (PackInput& in : inputs) {
        const std::string name = in.name;
        if (in.copy.present) {
            s.total += in.copy.packed_size;
            // The wrapper owns copies of the reader it replaces and of the name, so it still works
            // when the PackInput is copied or moved.
            in.copy.read_packed = [inner = in.copy.read_packed, name](uint64_t offset, uint8_t* to, size_t n,
                                                                       std::string& why) {
                progress_entry(name);
                const bool ok = inner(offset, to, n, why);
                state().done += n;
                progress_tick();
                return ok;
            };
        } else if (in.read) {
            s.total += in.size;
            in.read = [inner = in.read, name](uint64_t offset, uint8_t* to, size_t n, std::string& why) {
                progress_entry(name);
                const bool ok = inner(offset, to, n, why);
                state().done += n;
                progress_tick();
                return ok;
            };
        }
    }
}

void progress_watch_reader(const ArchiveReader& r)
{
    if (!enabled())
        return;
    State& s = state();
    s.reader = &r;
    s.total = 0;
    s.volume_start.clear();
    // A later volume counts only when the main header marks a volume set, so a file that merely
    // has the next name is not added.
    for (uint32_t k = 0;; ++k) {
        const std::string name = volume_name(r.volume_path, k);
        struct stat st {};
        if (name.empty() || ::stat(name.c_str(), &st) != 0 || (k > 0 && !(r.main.HEAD_FLAGS & MAIN_VOLUME)))
            break;
        s.volume_start.push_back(s.total);
        s.total += static_cast<uint64_t>(st.st_size);
    }
}

void progress_entry(const std::string& name)
{
    if (enabled())
        state().name = name;
}

const UnpackSink* progress_sink()
{
    static const UnpackSink sink{count_only, nullptr};
    return enabled() ? &sink : nullptr;
}

void progress_tick()
{
    if (!enabled())
        return;
    State& s = state();
    // A negative last_drawn means nothing was drawn yet, so the first tick draws at once.
    if (s.last_drawn < 0 || now() - s.last_drawn >= 0.1)
        draw();
}

void progress_clear()
{
    State& s = state();
    if (!s.on || !s.drawn)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    s.drawn = false;
}

void progress_clear_for_stdout()
{
    if (state().drawn) {
        if (::isatty(STDOUT_FILENO))
            progress_clear();
        else
            std::fflush(stdout);
    }
}

void progress_end()
{
    progress_clear();
    // The caller owns the reader, so the pointer must not be kept past the watch.
    state().reader = nullptr;
}
