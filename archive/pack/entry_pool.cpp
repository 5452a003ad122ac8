#include "archive/pack/entry_pool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "archive/format/crc32.h"
#include "archive/read/signals_blocked.h"

namespace pack {

EntryPool::EntryPool(const std::vector<PackInput>& inputs, const EncoderOptions& options, int threads)
    : inputs_(inputs), options_(options), budget_(static_cast<uint64_t>(threads) * BUDGET_PER_THREAD),
      results_(inputs.size()), done_(inputs.size(), 0)
{
    size_t pooled_count = 0;
    for (const PackInput& in : inputs)
        pooled_count += pooled(in) ? 1 : 0;
    // A thread the system can't give is done without: take() packs an entry
    // no worker has taken itself.
    // One entry alone is packed by take(), on the writer's thread.
    const size_t count = pooled_count < 2 ? 0 : std::min(static_cast<size_t>(threads), pooled_count);
    workers_.reserve(count);
    const SignalsBlocked blocked;
    try {
        while (workers_.size() < count)
            workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

EntryPool::~EntryPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

EntryPool::Packed EntryPool::take(size_t i)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (next_ <= i) {
        // Not taken yet: every entry before it has been handed back, so the
        // budget is free for it.
        next_ = i + 1;
        reserved_ += inputs_[i].size;
        lock.unlock();
        Packed p = pack_one(i);
        lock.lock();
        results_[i] = std::move(p);
        done_[i] = 1;
    }
    changed_.wait(lock, [&] { return done_[i] != 0; });
    Packed p = std::move(results_[i]);
    results_[i] = Packed{};
    reserved_ -= inputs_[i].size;
    lock.unlock();
    changed_.notify_all();
    return p;
}

void EntryPool::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (next_ < inputs_.size() && !pooled(inputs_[next_]))
            ++next_;
        if (stopping_ || next_ == inputs_.size())
            return;
        // Entries are taken in order, so the one the writer waits for is
        // always taken: the budget only holds back those after it.
        const uint64_t size = inputs_[next_].size;
        if (reserved_ > 0 && reserved_ + size > budget_) {
            changed_.wait(lock);
            continue;
        }
        const size_t i = next_++;
        reserved_ += size;
        lock.unlock();
        Packed p;
        try {
            p = pack_one(i);
        } catch (const std::bad_alloc&) {
            p = Packed{};
            p.no_memory = true;
        }
        lock.lock();
        results_[i] = std::move(p);
        done_[i] = 1;
        changed_.notify_all();
    }
}

// As the writer packs an entry, a slice at a time as packing reads it (so
// that a reader's progress follows the packing), but keeping what was read:
// the same bytes, and stored as it is when the packed form is no smaller.
EntryPool::Packed EntryPool::pack_one(size_t i)
{
    const PackInput& in = inputs_[i];
    const uint32_t size = static_cast<uint32_t>(in.size);
    Packed p;
    std::vector<uint8_t> data(size);
    size_t got = 0;
    bool lost = false;
    {
        StreamEncoder enc(
            size,
            [&](uint8_t* to, size_t n) {
                // A failed read gives zeros, as the writer's own reading does.
                if (n > size - got) {
                    std::memset(to, 0, n);
                    if (p.error.empty())
                        p.error = "the packer read past its input";
                    return;
                }
                if (p.error.empty() && !in.read(got, to, n, p.error) && p.error.empty())
                    p.error = "cannot read '" + in.name + "'";
                if (!p.error.empty())
                    std::memset(to, 0, n);
                std::memcpy(data.data() + got, to, n);
                got += n;
            },
            options_);
        enc.encode_entry(0, size, false, false, [&](const uint8_t* b, size_t n) {
            if (lost)
                return;
            if (p.bytes.size() + n >= size)
                lost = true;
            else
                p.bytes.insert(p.bytes.end(), b, b + n);
        });
        if (!lost)
            p.stats = enc.stats();
    }
    if (!p.error.empty())
        return p;
    p.crc = crc32_of(data.data(), size);
    if (lost) {
        p.stored = true;
        p.bytes = std::move(data);
    }
    return p;
}

}  // namespace pack
