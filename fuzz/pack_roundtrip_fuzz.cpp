// Packs arbitrary bytes with arbitrary options, unpacks the archive and
// compares: every entry must come back byte for byte.
//
// The first byte chooses the options: bits 0-2 the level (6 and 7 fold to
// 3), bit 3 multimedia, bit 4 solid, bits 5-7 how many entries (1-8) the
// rest of the input is cut into.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/read/reader.h"
#include "archive/lookup/mem_archive.h"
#include "archive/pack/pack_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    PackOptions options;
    options.level = control & 7;
    if (options.level > 5)
        options.level = 3;
    options.multimedia = control & 8;
    options.solid = control & 16;
    const size_t count = static_cast<size_t>(control >> 5) + 1;
    ++data;
    --size;

    std::vector<PackEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        const size_t from = size * i / count;
        const size_t to = size * (i + 1) / count;
        entries.push_back({"entry" + std::to_string(i), std::vector<uint8_t>(data + from, data + to)});
    }
    const PackResult packed = pack_archive(entries, options);
    if (!packed.ok) {
        std::fprintf(stderr, "pack failed: %s\n", packed.error.c_str());
        std::abort();
    }
    MemArchive archive = open_archive(packed.bytes.data(), static_cast<uint32_t>(packed.bytes.size()));
    size_t seen = 0;
    const ArchiveError walk = walk_archive(&archive, true, [&](const ReaderEntry& e, const std::vector<uint8_t>& unpacked) {
        if (seen >= entries.size() || e.error != ArchiveError::NONE || unpacked != entries[seen].data) {
            std::fprintf(stderr, "entry %zu did not come back: %s\n", seen, archive_error_text(e.error));
            std::abort();
        }
        ++seen;
    });
    if (walk != ArchiveError::NONE || seen != entries.size()) {
        std::fprintf(stderr, "walk ended early: %s, %zu entries\n", archive_error_text(walk), seen);
        std::abort();
    }
    return 0;
}
