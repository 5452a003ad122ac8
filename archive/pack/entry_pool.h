// Packs the entries of a non-solid archive on worker threads, ahead of the
// one writer, which takes them back in the archive's order. What a worker
// reads of an entry is kept until the writer has it (to be stored when it
// does not shrink), so only entries of at most POOLED_MAX bytes are taken; packed-but-unwritten entries are bounded by bytes, so
// that memory stays bounded whatever the count and sizes of the entries.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/pack/pack_archive.h"
#include "archive/pack/stream_encoder.h"

namespace pack {

class EntryPool {
public:
    // Entries larger than this are left to the writer, which packs them a
    // slice at a time.
    static constexpr uint64_t POOLED_MAX = uint64_t{8} << 20;
    // Bytes of entries taken but not yet handed back, for each thread.
    static constexpr uint64_t BUDGET_PER_THREAD = uint64_t{16} << 20;

    struct Packed {
        bool stored = false;        // did not shrink: `bytes` are the entry as it is
        std::vector<uint8_t> bytes;
        uint32_t crc = 0;           // the entry's CRC-32
        PackStats stats;            // what packing it used (nothing when stored)
        std::string error;          // reading it failed
        bool no_memory = false;
    };

    // `inputs` must outlive the pool, and their readers be safe to call from
    // any thread, one call at a time (the caller serializes them).
    EntryPool(const std::vector<PackInput>& inputs, const EncoderOptions& options, int threads);
    ~EntryPool();
    EntryPool(const EntryPool&) = delete;
    EntryPool& operator=(const EntryPool&) = delete;

    // Whether the pool packs entry i (else the writer does).
    static bool pooled(const PackInput& in)
    {
        return !in.copy.present && !in.directory && in.size > 0 && in.size <= POOLED_MAX;
    }
    // Waits for entry i, a pooled one, and hands it over; each once, in order.
    Packed take(size_t i);

private:
    void work();
    Packed pack_one(size_t i);

    const std::vector<PackInput>& inputs_;
    EncoderOptions options_;
    uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;           // the next entry a worker may take
    uint64_t reserved_ = 0;     // bytes of entries taken and not handed back
    bool stopping_ = false;
    std::vector<Packed> results_;
    std::vector<char> done_;
    std::vector<std::thread> workers_;
};

}  // namespace pack
