/*
 * Decodes header bytes into plain structs and interprets their fields: whether an entry can be
 * unpacked, how volumes are named, and what its packed time and attributes mean. The parsers only
 * pick fields out at fixed offsets; judging the values is left to the separate checks. The time
 * functions share one bit layout, and those that read a stored time test it with dos_time_valid
 * before using its fields. Nothing here keeps state between calls, though conversions to and from
 * Unix time depend on the process's time zone.
 */
#include "archive/format/layout.h"

#include <cstdio>
#include <cstring>
#include <ctime>

bool is_marker(const uint8_t* p)
{
    return std::memcmp(p, RAR_MARKER, MARKER_SIZE) == 0 || std::memcmp(p, ALT_MARKER, MARKER_SIZE) == 0;
}

MainHeader parse_main_header(const uint8_t* b)
{
    return MainHeader{le16(b), b[2], le16(b + 3), le16(b + 5), le16(b + 7), le32(b + 9)};
}

ArchiveEntry parse_file_header(const uint8_t* b)
{
    // Fields are read one by one at their packed offsets, because the struct has padding and the
    // host's byte order may differ. The caller must supply all FILE_HEADER_SIZE bytes; no length
    // is checked here.
    ArchiveEntry e;
    e.HEAD_CRC = le16(b);
    e.HEAD_TYPE = b[2];
    e.HEAD_FLAGS = le16(b + 3);
    e.HEAD_SIZE = le16(b + 5);
    e.PACK_SIZE = le32(b + 7);
    e.UNP_SIZE = le32(b + 11);
    e.HOST_OS = b[15];
    e.FILE_CRC = le32(b + 16);
    e.FTIME = le32(b + 20);
    e.UNP_VER = b[24];
    e.METHOD = b[25];
    e.NAME_SIZE = le16(b + 26);
    e.ATTR = le32(b + 28);
    return e;
}

namespace {

// The most a compressed entry of pack_size bytes can yield: every symbol
// takes at least one bit and writes at most 260 bytes, and the decoder stops
// once its input is used up (a few bytes of look-ahead past the end allowed).
uint64_t max_unpacked_size(uint32_t pack_size)
{
    // Widened to 64 bits before multiplying, since a large pack_size would overflow 32. For 100
    // packed bytes the bound is (100 + 64) * 8 * 260 = 341120.
    return (uint64_t{pack_size} + 64) * 8 * 260;
}

}  // namespace

ArchiveError check_unpackable(const ArchiveEntry& e, bool whole)
{
    if (e.UNP_VER < UNP_VER_MIN || e.UNP_VER > UNP_VER_MAX)
        return ArchiveError::BAD_VERSION;
    if (e.HEAD_FLAGS & ENTRY_ENCRYPTED)
        return ArchiveError::ENCRYPTED;
    if (e.UNP_SIZE >= 0x80000000u)
        return ArchiveError::TOO_LARGE;
    // A split entry's PACK_SIZE covers just the part in this volume, while UNP_SIZE is for the
    // whole entry, so comparing them would refuse good entries.
    if (!whole)
        return ArchiveError::NONE;
    // Stored data yields exactly its packed bytes, so a larger UNP_SIZE means data is lacking; for
    // packed data it means a size no stream could reach.
    if (e.METHOD == METHOD_STORE ? e.UNP_SIZE > e.PACK_SIZE
                                 : e.UNP_SIZE > max_unpacked_size(e.PACK_SIZE))
        return e.METHOD == METHOD_STORE ? ArchiveError::SHORT_DATA : ArchiveError::TOO_LARGE;
    return ArchiveError::NONE;
}

// ---- volume names -------------------------------------------------------------

std::string next_volume_name(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    auto digit = [&](size_t i) { return path[i] >= '0' && path[i] <= '9'; };
    // The length test comes first, so the digit tests stay inside the string. "x.rar" fails on its
    // 'a' and goes on to the ".r00" rule below.
    if (has_ext && path.size() == dot + 4 && digit(dot + 2) && digit(dot + 3)) {
        char letter = path[dot + 1];
        if ((letter >= 'r' && letter <= 'z') || (letter >= 'R' && letter <= 'Z')) {
            int number = (path[dot + 2] - '0') * 10 + (path[dot + 3] - '0') + 1;
            // After 99 the letter moves on: "x.r99" becomes "x.s00".
            if (number == 100) {
                if (letter == 'z' || letter == 'Z')
                    return "";
                letter = static_cast<char>(letter + 1);
                number = 0;
            }
            std::string next = path;
            next[dot + 1] = letter;
            next[dot + 2] = static_cast<char>('0' + number / 10);
            next[dot + 3] = static_cast<char>('0' + number % 10);
            return next;
        }
    }
    const bool upper = has_ext && dot + 1 < path.size() && path[dot + 1] >= 'A' && path[dot + 1] <= 'Z';
    return (has_ext ? path.substr(0, dot) : path) + (upper ? ".R00" : ".r00");
}

std::string volume_name(const std::string& first, uint32_t index)
{
    if (index == 0)
        return first;
    const size_t n = first.size();
    // OR with 0x20 folds ASCII letters to lower case, so ".RAR" and ".Rar" match too.
    if (n < 4 || first[n - 4] != '.' || (first[n - 3] | 0x20) != 'r' || (first[n - 2] | 0x20) != 'a' ||
        (first[n - 1] | 0x20) != 'r')
        return "";
    const uint32_t k = index - 1;
    const char r = first[n - 3];
    // Nine letters, r to z, of 100 numbers each: index 900 (k = 899) is the last, z99. The bound
    // also keeps the letter arithmetic below from running past 'z' or 'Z'.
    if (k >= 100u * static_cast<uint32_t>((r == 'r' ? 'z' : 'Z') - r + 1))
        return "";
    std::string name = first.substr(0, n - 3);
    name += static_cast<char>(r + k / 100);
    name += static_cast<char>('0' + k / 10 % 10);
    name += static_cast<char>('0' + k % 10);
    return name;
}

// ---- times and attributes -----------------------------------------------------

DosTime dos_time_fields(uint32_t t)
{
    // Seconds are stored halved, so the raw field can give up to 62 here; nothing is validated at
    // this step.
    return DosTime{(t >> 25) + 1980, (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2};
}

uint32_t dos_time_from_unix(int64_t seconds)
{
    // Both limits are in the packed form: 0x00210000 is year 0, month 1, day 1.
    const uint32_t FIRST = 0x00210000;  // 1980-01-01 00:00:00
    const uint32_t LAST = 0xFF9FBF7D;   // 2107-12-31 23:59:58
    // A day of margin on both sides for the time zone; beyond that the clamp is plain.
    if (seconds < 315532800 - 86400)
        return FIRST;
    if (seconds > 4354819198LL + 86400)
        return LAST;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0)
        return FIRST;
#else
    if (!localtime_r(&t, &tm))
        return FIRST;
#endif
    // A time within the margin can still land in 1979 or 2108 once converted to local time, and
    // the 7-bit year could not hold it.
    if (tm.tm_year < 80)
        return FIRST;
    if (tm.tm_year > 207)
        return LAST;
    // Halving drops odd seconds: 59 is stored as 29 and reads back as 58.
    return (static_cast<uint32_t>(tm.tm_year - 80) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
           (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(tm.tm_sec / 2);
}

bool dos_time_valid(uint32_t ftime)
{
    static const unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const DosTime d = dos_time_fields(ftime);
    // The month must be checked before it indexes DAYS below; month 0 would index before the
    // array.
    if (d.second > 59 || d.minute > 59 || d.hour > 23 || d.day < 1 || d.month < 1 || d.month > 12)
        return false;
    const bool leap = d.year % 4 == 0 && (d.year % 100 != 0 || d.year % 400 == 0);
    return d.day <= DAYS[d.month - 1] + (d.month == 2 && leap ? 1u : 0u);
}

bool unix_time_from_dos(uint32_t ftime, int64_t& seconds)
{
    // mktime would take 2001-02-31 for 2001-03-03.
    if (!dos_time_valid(ftime))
        return false;
    const DosTime d = dos_time_fields(ftime);
    std::tm t{};
    t.tm_sec = static_cast<int>(d.second);
    t.tm_min = static_cast<int>(d.minute);
    t.tm_hour = static_cast<int>(d.hour);
    t.tm_mday = static_cast<int>(d.day);
    t.tm_mon = static_cast<int>(d.month) - 1;
    t.tm_year = static_cast<int>(d.year) - 1900;
    // Lets mktime work out whether daylight saving applies on that date; the stored time does not
    // say.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    // -1 is also the last second of 1969, but a stored year is at least 1980, so here it can only
    // mean failure.
    if (when == static_cast<std::time_t>(-1))
        return false;
    seconds = static_cast<int64_t>(when);
    return true;
}

std::string dos_time_text(uint32_t ftime)
{
    char s[32];
    if (!dos_time_valid(ftime)) {
        std::snprintf(s, sizeof s, "invalid 0x%08X", static_cast<unsigned>(ftime));
        return s;
    }
    const DosTime d = dos_time_fields(ftime);
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return s;
}

std::string attribute_text(uint8_t host_os, uint32_t attr)
{
    std::string a;
    if (host_os == HOST_UNIX) {
        // The file type sits in the top four of the 16 mode bits, apart from the permissions:
        // 0040755 gives "drwxr-xr-x". Types other than directory and symbolic link show as '-'.
        const uint32_t type = attr & 0170000;
        a += type == 0040000 ? 'd' : type == 0120000 ? 'l' : '-';
        const char* rwx = "rwxrwxrwx";
        for (int i = 0; i < 9; ++i)
            a += (attr & (0400u >> i)) ? rwx[i] : '-';
        return a;
    }
    // The table's order fixes each letter's column: 0x21 gives "R...A".
    const struct {
        uint32_t bit;
        char letter;
    } letters[] = {{DOS_READ_ONLY, 'R'}, {DOS_HIDDEN, 'H'}, {DOS_SYSTEM, 'S'}, {DOS_DIRECTORY, 'D'}, {DOS_ARCHIVE, 'A'}};
    for (const auto& l : letters)
        a += (attr & l.bit) ? l.letter : '.';
    return a;
}

int unix_permissions(uint8_t host_os, uint32_t attr)
{
    // -1 cannot be mistaken for permissions, while 0 is a valid set with every bit clear.
    return host_os == HOST_UNIX ? static_cast<int>(attr & 0777) : -1;
}

bool dos_read_only(uint8_t host_os, uint32_t attr)
{
    // The host is tested first because in a Unix mode bit 0 is execute permission for others.
    return host_os != HOST_UNIX && (attr & DOS_READ_ONLY) != 0;
}
