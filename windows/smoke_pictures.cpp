// Writes entries of a picture archive to files, with the game's own
// extraction code, so that the Windows smoke test can compare the screens it
// sees with the pictures the program carries.
// Usage: smoke_pictures ARCHIVE OUTDIR ENTRY...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/mem_archive.h"

namespace {

// Appends the file to bytes. fread returns 0 both at the end and on an error, so ferror decides;
// an empty file succeeds.
bool read_file(const char* path, std::vector<uint8_t>* bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // fclose writes out buffered bytes and can fail even after a full fwrite. It comes first in
    // the condition so that the file is closed after a short write too.
    return std::fclose(file) == 0 && written;
}

// Opens the archive afresh from the bytes in memory for each entry, so no archive state passes
// from one entry to the next.
bool extract_one(const std::vector<uint8_t>& archive_bytes, const std::string& dir, const char* name)
{
    MemArchive archive = open_archive(archive_bytes.data(), static_cast<uint32_t>(archive_bytes.size()));
    uint8_t* data = nullptr;
    int size = 0;
    if (!extract_entry(&data, &size, name, &archive)) {
        std::fprintf(stderr, "smoke_pictures: %s: %s\n", name, extract_error_text(last_extract_error()));
        return false;
    }
    const std::string path = dir + "/" + name;
    const bool written = write_file(path, data, static_cast<size_t>(size));
    // The extracted buffer is released with free, whether or not the write succeeded.
    std::free(data);
    if (!written)
        std::fprintf(stderr, "smoke_pictures: cannot write %s\n", path.c_str());
    return written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: smoke_pictures ARCHIVE OUTDIR ENTRY...\n", stderr);
        return 2;
    }
    std::vector<uint8_t> archive_bytes;
    // extract_one casts the size to 32 bits: 4294967306 bytes would become 10, so larger files are
    // refused here.
    if (!read_file(argv[1], &archive_bytes) || archive_bytes.size() > UINT32_MAX) {
        std::fprintf(stderr, "smoke_pictures: cannot read %s\n", argv[1]);
        return 2;
    }
    // A failed entry sets the status to 1 and the rest are still tried; 2 means bad usage or an
    // unreadable archive.
    int status = 0;
    for (int i = 3; i < argc; ++i)
        if (!extract_one(archive_bytes, argv[2], argv[i]))
            status = 1;
    return status;
}
