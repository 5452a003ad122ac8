// Decoders share nothing: several threads decode different archives at the
// same time, through decoders of their own and through readers, and every
// byte and every state agrees with what one thread alone gets; the entries of
// one archive are packed and unpacked on several threads with the outcome of
// one. Built with ThreadSanitizer too (QUINDORA_TSAN), which also sees any
// shared write.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/format/crc32.h"
#include "archive/pack/pack_archive.h"
#include "archive/read/reader.h"
#include "archive/read/unpack_pool.h"
#include "tests/support/decode_archive.h"
#include "tests/support/testdata.h"

namespace {

// What the archive tool's walk gives: each entry's outcome, size and CRC-32.
std::vector<uint32_t> walked(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> seen;
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const ArchiveError walk = walk_archive(&a, true, [&](const ReaderEntry& e, const std::vector<uint8_t>& data) {
        seen.insert(seen.end(), {static_cast<uint32_t>(e.error), static_cast<uint32_t>(data.size()),
                                 crc32_of(data.data(), data.size())});
    });
    seen.push_back(static_cast<uint32_t>(walk));
    return seen;
}

struct Outcome {
    DecodedArchive decoded;
    std::vector<uint32_t> walk;
};

Outcome outcome_of(const std::vector<uint8_t>& bytes, rar20::DecodeLoop loop)
{
    return {decode_archive(bytes, loop), walked(bytes)};
}

void expect_same(const Outcome& got, const Outcome& want, const std::string& what)
{
    EXPECT_TRUE(got.decoded.bytes == want.decoded.bytes) << what;
    EXPECT_TRUE(got.decoded.states == want.decoded.states) << what;
    EXPECT_TRUE(got.decoded.window == want.decoded.window) << what;
    EXPECT_EQ(got.walk, want.walk) << what;
}

}  // namespace

TEST(DecoderThreads, DifferentArchivesAtOnceDecodeAsOnOneThread)
{
    std::vector<std::vector<uint8_t>> archives = {read_file(source_path("assets/quindora.rar"))};
    if (testdata_present()) {
        for (const char* file : {"lz-wav.rar", "multimedia-wav.rar", "solid-pair.rar", "comments-stored.rar"})
            archives.push_back(read_file(testdata_path(file)));
    }
    // Each thread its archive and its loops, so that the LZ loops, the audio
    // loop and the plain steps all run beside one another.
    using rar20::DecodeLoop;
    const DecodeLoop loops[] = {DecodeLoop::WIDEST, DecodeLoop::PLAIN, DecodeLoop::FAST};
    constexpr size_t THREADS = 6;
    std::vector<Outcome> alone;
    for (size_t t = 0; t < THREADS; ++t)
        alone.push_back(outcome_of(archives[t % archives.size()], loops[t % 3]));
    for (int round = 0; round < 2; ++round) {
        std::vector<Outcome> together(THREADS);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] { together[t] = outcome_of(archives[t % archives.size()], loops[t % 3]); });
        for (std::thread& th : threads)
            th.join();
        for (size_t t = 0; t < THREADS; ++t)
            expect_same(together[t], alone[t], "thread " + std::to_string(t) + ", round " + std::to_string(round));
    }
}

namespace {

// Entries of many sizes: text that packs, noise that is stored, nothing.
std::vector<PackEntry> mixed_entries()
{
    std::vector<PackEntry> entries;
    uint32_t seed = 12345;
    for (int i = 0; i < 24; ++i) {
        PackEntry e;
        e.name = "entry" + std::to_string(i);
        const size_t size = i == 5 ? 0 : static_cast<size_t>(700 + i * i * 97);
        for (size_t k = 0; k < size; ++k) {
            seed = seed * 1103515245u + 12345u;
            e.data.push_back(i % 7 == 3 ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>("entries "[k % 8] + k / 4096));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

struct Tested {
    ArchiveError error;
    std::string why;
    uint64_t size = 0;        // of the bytes its sink was handed
    uint32_t crc = 0xFFFFFFFFu;  // and their CRC-32, on whichever thread unpacked it
    bool operator==(const Tested& o) const { return error == o.error && why == o.why && size == o.size && crc == o.crc; }
};

int count_bytes(void* context, const uint8_t* bytes, uint32_t count)
{
    Tested& t = *static_cast<Tested*>(context);
    t.size += count;
    t.crc = crc32_update(t.crc, bytes, count);
    return 1;
}

// Each entry's outcome and bytes, unpacked by the reader alone or, where it
// can be, by a pool of `threads`, each entry's bytes going to a sink of its own.
std::vector<Tested> tested(const std::vector<uint8_t>& archive, int threads)
{
    ArchiveReader r;
    EXPECT_EQ(reader_open_memory(r, archive.data(), archive.size()), ArchiveError::NONE);
    std::vector<std::unique_ptr<Tested>> seen;
    std::vector<size_t> pooled;
    UnpackPool pool(threads);
    while (reader_next(r)) {
        seen.push_back(std::make_unique<Tested>());
        const UnpackSink sink{count_bytes, seen.back().get()};
        std::vector<uint8_t> packed;
        if (threads > 1 && reader_take_packed(r, UnpackPool::PACKED_MAX, packed)) {
            pool.add(r.entry, std::move(packed), &sink);
            pooled.push_back(seen.size() - 1);
            continue;
        }
        reader_unpack(r, &sink);
        seen.back()->error = r.entry.error;
        seen.back()->why = r.entry.why;
    }
    for (size_t at : pooled) {
        const ReaderEntry e = pool.take_front();
        seen[at]->error = e.error;
        seen[at]->why = e.why;
    }
    reader_close(r);
    std::vector<Tested> all;
    for (const std::unique_ptr<Tested>& t : seen)
        all.push_back(*t);
    return all;
}

}  // namespace

TEST(DecoderThreads, EntriesPackAndUnpackOnThreadsAsOnOne)
{
    const std::vector<PackEntry> entries = mixed_entries();
    PackOptions o;
    o.level = 1;
    const PackResult one = pack_archive(entries, o);
    ASSERT_TRUE(one.ok) << one.error;
    for (int threads : {2, 8}) {
        o.threads = threads;
        const PackResult many = pack_archive(entries, o);
        ASSERT_TRUE(many.ok) << many.error;
        EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads";
    }
    // A damaged entry in the middle fails alone, as on one thread.
    std::vector<uint8_t> damaged = one.bytes;
    MemArchive a = open_archive(damaged.data(), static_cast<uint32_t>(damaged.size()));
    int index = 0;
    size_t middle = 0;
    walk_archive(&a, false, [&](const ReaderEntry& e, const std::vector<uint8_t>&) {
        if (index++ == 12)
            middle = a.pos + e.header.PACK_SIZE / 2;
    });
    ASSERT_GT(middle, 0u);
    damaged[middle] ^= 0x55;
    const std::vector<Tested> alone = tested(damaged, 1);
    ASSERT_EQ(alone.size(), entries.size());
    for (size_t i = 0; i < alone.size(); ++i)
        EXPECT_EQ(alone[i].error == ArchiveError::NONE, i != 12) << i;
    for (int threads : {2, 8})
        EXPECT_TRUE(tested(damaged, threads) == alone) << threads << " threads";
}
