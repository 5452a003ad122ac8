// What the tests need of the operating system beyond standard C++, alike on
// Linux and on Windows (where the tests run under Wine).
#pragma once
#include <cstdio>
#include <string>

// Sets an environment variable; without overwrite, a value already set stays.
void set_env(const char* name, const char* value, bool overwrite);
void unset_env(const char* name);

// Sets TZ while it lasts, for tests of local time; puts back the TZ it found
// (or none) when it ends.
class TimeZoneScope {
public:
    TimeZoneScope();
    ~TimeZoneScope();
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;
    void set(const char* tz);

private:
    bool had_ = false;
    std::string saved_;
};

// A new, empty folder under the system's temporary folder, its name starting
// with stem; an empty string (and a test failure) when none can be made.
std::string make_scratch_dir(const std::string& stem);

// A temporary file open for update in binary mode, removed once closed; null
// (and a test failure) when none can be made.
std::FILE* scratch_file();

// Standard error, file descriptor and stream alike, sent to a file while a
// capture lasts. Captures do not nest.
struct StderrCapture {
    std::FILE* file = nullptr;
    int saved_fd = -1;
};
void begin_stderr_capture(StderrCapture* capture);
// Puts standard error back and returns what was written meanwhile.
std::string end_stderr_capture(StderrCapture* capture);
