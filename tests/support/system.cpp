#include "tests/support/system.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

void set_env(const char* name, const char* value, bool overwrite)
{
    if (!overwrite && std::getenv(name))
        return;
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void unset_env(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

TimeZoneScope::TimeZoneScope()
{
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    saved_ = tz ? tz : "";
}

TimeZoneScope::~TimeZoneScope()
{
    if (had_)
        set_env("TZ", saved_.c_str(), true);
    else
        unset_env("TZ");
    tzset();
}

void TimeZoneScope::set(const char* tz)
{
    set_env("TZ", tz, true);
    tzset();
}

namespace {

// A path under the temporary folder that did not exist a moment ago.
fs::path fresh_temp_path(const std::string& stem)
{
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error)
        return {};
    static std::mt19937 numbers{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / (stem + "-" + std::to_string(numbers()));
        if (!fs::exists(candidate, error) && !error)
            return candidate;
    }
    return {};
}

}  // namespace

std::string make_scratch_dir(const std::string& stem)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = fresh_temp_path(stem);
        std::error_code error;
        if (!path.empty() && fs::create_directory(path, error))
            return path.string();
    }
    ADD_FAILURE() << "cannot make a temporary folder for " << stem;
    return {};
}

std::FILE* scratch_file()
{
#ifdef _WIN32
    // The C runtime's tmpfile() makes its file at the root of the current
    // drive; this one goes to the temporary folder ("D": removed once closed).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = fresh_temp_path("quindora-test");
        if (path.empty())
            break;
        const int fd = _open(path.string().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                             _S_IREAD | _S_IWRITE);
        if (fd < 0)
            continue;
        if (std::FILE* file = _fdopen(fd, "w+b"))
            return file;
        _close(fd);
        break;
    }
    std::FILE* file = nullptr;
#else
    std::FILE* file = std::tmpfile();
#endif
    if (!file)
        ADD_FAILURE() << "cannot make a temporary file";
    return file;
}

#ifdef _WIN32
// The C runtime's stderr cannot be reassigned: file descriptor 2 itself goes
// to the file, and the stream with it.
void begin_stderr_capture(StderrCapture* capture)
{
    std::fflush(stderr);
    capture->file = scratch_file();
    if (!capture->file)
        return;
    capture->saved_fd = _dup(2);
    if (capture->saved_fd < 0 || _dup2(_fileno(capture->file), 2) != 0) {
        ADD_FAILURE() << "cannot send standard error to a file";
        if (capture->saved_fd >= 0)
            _close(capture->saved_fd);
        capture->saved_fd = -1;
    }
}

namespace {

void restore_stderr(StderrCapture* capture)
{
    std::fflush(stderr);
    if (capture->saved_fd >= 0) {
        _dup2(capture->saved_fd, 2);
        _close(capture->saved_fd);
        capture->saved_fd = -1;
    }
}

}  // namespace
#else
// glibc lets the stream itself be swapped, which keeps file descriptor 2
// (and with it the sanitizers' reports) on the real standard error.
namespace {

std::FILE* real_stderr = nullptr;

void restore_stderr(StderrCapture*)
{
    std::fflush(stderr);
    stderr = real_stderr;
}

}  // namespace

void begin_stderr_capture(StderrCapture* capture)
{
    std::fflush(stderr);
    capture->file = scratch_file();
    if (!capture->file)
        return;
    real_stderr = stderr;
    stderr = capture->file;
}
#endif

std::string end_stderr_capture(StderrCapture* capture)
{
    std::string text;
    if (!capture->file)
        return text;
    restore_stderr(capture);
    std::rewind(capture->file);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, capture->file)) > 0)
        text.append(buffer, got);
    std::fclose(capture->file);
    capture->file = nullptr;
    return text;
}
