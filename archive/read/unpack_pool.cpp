#include "archive/read/unpack_pool.h"

#include "archive/read/signals_blocked.h"

#include <new>
#include <system_error>

UnpackPool::UnpackPool(int threads)
    : budget_(static_cast<uint64_t>(threads) * BUDGET_PER_THREAD), threads_(static_cast<size_t>(threads))
{
    workers_.reserve(threads_);
}

UnpackPool::~UnpackPool()
{
    {
        // Workers finish the entry in hand and then leave; entries still waiting are dropped.
        // Joining comes before the members go, since workers use the jobs and the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

bool UnpackPool::has_room(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is reserved, and add does not test the budget itself. The empty case lets an entry
    // larger than the whole budget through, which would otherwise wait forever.
    return order_.empty() || queued_ + bytes <= budget_;
}

void UnpackPool::add(const ReaderEntry& entry, std::vector<uint8_t> packed, const UnpackSink* sink)
{
    auto job = std::make_unique<Job>();
    job->entry = entry;
    if (sink) {
        job->sink = *sink;
        job->has_sink = true;
    }
    // Taken before the move empties `packed`; take_front later subtracts this same figure from
    // queued_.
    job->size = packed.size();
    job->packed = std::move(packed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Queued in both lists or in neither, when memory runs out.
        Job* queued = job.get();
        order_.push_back(std::move(job));
        try {
            todo_.push_back(queued);
        } catch (const std::bad_alloc&) {
            order_.pop_back();
            throw;
        }
        queued_ += queued->size;
        // Workers start when entries wait for them: an archive of one entry
        // is unpacked on the walk's own thread, in take_front. A thread the
        // system can't give is done without.
        if (todo_.size() > 1 && workers_.size() < threads_ && !no_more_threads_)
            start_worker();
    }
    changed_.notify_all();
}

bool UnpackPool::empty()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.empty();
}

bool UnpackPool::front_ready()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With no worker running this stays false however long one waits: the front entry is then
    // unpacked by take_front itself.
    return !order_.empty() && order_.front()->done;
}

ReaderEntry UnpackPool::take_front()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue must not be empty. Only one thread at a time may call this, as decoder_ is used
    // without the lock.
    Job* front = order_.front().get();
    if (!todo_.empty() && todo_.front() == front) {
        todo_.pop_front();
        lock.unlock();
        unpack_taken_entry(front->entry, front->packed, decoder_, front->has_sink ? &front->sink : nullptr);
        front->packed = {};
        lock.lock();
        front->done = true;
    }
    changed_.wait(lock, [&] { return order_.front()->done; });
    std::unique_ptr<Job> job = std::move(order_.front());
    order_.pop_front();
    queued_ -= job->size;
    return std::move(job->entry);
}


void UnpackPool::start_worker()
{
    const SignalsBlocked blocked;
    try {
        workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        no_more_threads_ = true;
    } catch (const std::bad_alloc&) {
        no_more_threads_ = true;
    }
}

void UnpackPool::work()
{
    EntryDecoder decoder;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
        // Tested before the queue, so stopping does not wait for the backlog.
        if (stopping_)
            return;
        Job* job = todo_.front();
        todo_.pop_front();
        lock.unlock();
        unpack_taken_entry(job->entry, job->packed, decoder, job->has_sink ? &job->sink : nullptr);
        job->packed = {};
        lock.lock();
        job->done = true;
        changed_.notify_all();
    }
}
