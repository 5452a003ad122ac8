// Unpacks entries taken from a reader (reader_take_packed) on worker
// threads, each with a decoder of its own, and hands them back in the order
// they were added. What is queued is bounded by packed bytes, so memory
// stays bounded whatever the count and sizes of the entries.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/read/reader.h"

class UnpackPool {
public:
    // Entries with more packed bytes are left to the reader itself.
    static constexpr uint64_t PACKED_MAX = uint64_t{8} << 20;
    // Packed bytes queued and not handed back, for each thread.
    static constexpr uint64_t BUDGET_PER_THREAD = uint64_t{16} << 20;

    explicit UnpackPool(int threads);
    ~UnpackPool();
    UnpackPool(const UnpackPool&) = delete;
    UnpackPool& operator=(const UnpackPool&) = delete;

    // Whether `bytes` more fit in the budget now (always when nothing is queued).
    bool has_room(uint64_t bytes);
    // Queues an entry and its packed bytes; with no sink it is only checked.
    // The sink is called on whichever thread unpacks the entry, and its
    // context must last until the entry is handed back or the pool is gone.
    // When memory runs out it throws std::bad_alloc with nothing queued.
    void add(const ReaderEntry& entry, std::vector<uint8_t> packed, const UnpackSink* sink = nullptr);
    bool empty();
    // Whether the oldest entry not yet handed back is unpacked.
    bool front_ready();
    // Waits for the oldest entry and hands it back, its outcome in error and why.
    ReaderEntry take_front();

private:
    struct Job {
        ReaderEntry entry;
        std::vector<uint8_t> packed;
        UnpackSink sink{};
        bool has_sink = false;
        uint64_t size = 0;
        bool done = false;
    };

    void start_worker();
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job*> todo_;
    std::deque<std::unique_ptr<Job>> order_;
    uint64_t queued_ = 0;
    uint64_t budget_;
    size_t threads_;
    bool no_more_threads_ = false;
    EntryDecoder decoder_;  // take_front's own
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
