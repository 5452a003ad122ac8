// Arbitrary bytes as an archive, read as the archive tool reads it: once with
// every HEAD_CRC compared, once without (so that the fuzzer reaches what lies
// behind the checks), each entry streamed through the window to a sink. Then
// the first entry's name is looked up alone, as the game looks up its pictures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/format/crc32.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "fuzz/streamed.h"

namespace {

std::string read_all(const uint8_t* data, size_t size, bool check_headers)
{
    ArchiveReader r;
    r.check_headers = check_headers;
    std::string first;
    if (reader_open_memory(r, data, size) != ArchiveError::NONE)
        return first;
    while (reader_next(r)) {
        if (first.empty())
            first = r.entry.name;
        fuzz_sink::Streamed s;
        const UnpackSink sink{fuzz_sink::take, &s};
        const ArchiveError err = reader_unpack(r, &sink);
        if (s.count > r.entry.header.UNP_SIZE)
            std::abort();  // more bytes than the entry holds
        if (err == ArchiveError::NONE && !r.entry.is_directory &&
            (s.count != r.entry.header.UNP_SIZE || ~s.crc != r.entry.file_crc))
            std::abort();  // handed out bytes that fail their own check
        if (r.entry.is_directory && s.count != 0)
            std::abort();  // a directory carries no bytes, whatever its header claims
    }
    reader_close(r);
    return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    read_all(data, size, false);
    const std::string first = read_all(data, size, true);
    MemArchive archive = open_archive(data, static_cast<uint32_t>(size));
    uint8_t* out = nullptr;
    int out_size = 0;
    if (extract_entry(&out, &out_size, first.c_str(), &archive)) {
        std::free(out);
    } else if (out != nullptr || out_size != 0) {
        std::abort();  // a failure must hand out nothing
    }
    return 0;
}
