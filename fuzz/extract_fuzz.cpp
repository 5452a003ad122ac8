// Arbitrary bytes as an archive: every entry is walked and decoded in one
// pass (as rar20 t does), then the first entry's name is looked up alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/crc32.h"
#include "archive/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    MemArchive archive = open_archive(data, static_cast<uint32_t>(size));
    std::string first;
    bool seen = false;
    walk_archive(&archive, true, [&](const WalkEntry& e) {
        if (e.is_directory) {
            if (e.data != nullptr)
                std::abort();  // a directory carries no bytes, whatever its header claims
        } else if (e.error == ExtractError::NONE && crc32_of(e.data, e.size) != e.header->FILE_CRC) {
            std::abort();  // handed out bytes that fail their own check
        }
        if (!seen)
            first = e.name;
        seen = true;
    });
    uint8_t* out = nullptr;
    int out_size = 0;
    if (extract_entry(&out, &out_size, first.c_str(), &archive)) {
        std::free(out);
    } else if (out != nullptr || out_size != 0) {
        std::abort();  // a failure must hand out nothing
    }
    return 0;
}
