/*
 * Items queue up under one lock and a single worker thread, started by the first of them, frees
 * them in the order given; wait and busy read the same state.
 */
#include "LispDisposal.h"

namespace Lisp {

Disposal::Item::~Item() = default;

Disposal::Disposal() = default;

Disposal::~Disposal()
{
    {
        // Set under the lock, so the worker cannot miss the stop between testing its condition and
        // going to sleep.
        const std::lock_guard<std::mutex> guard(d_lock);
        d_stop = true;
    }
    d_wake.notify_all();
    if (d_thread.joinable())
        d_thread.join();
}

void Disposal::dispose(std::unique_ptr<Item> item)
{
    if (!item)
        return;
    {
        const std::lock_guard<std::mutex> guard(d_lock);
        d_queue.push_back(std::move(item));
        if (!d_thread.joinable())
            d_thread = std::thread([this] { work(); });
    }
    d_wake.notify_all();
}

void Disposal::wait()
{
    std::unique_lock<std::mutex> guard(d_lock);
    // An item being freed has already left the queue, so an empty queue alone does not mean done.
    d_done.wait(guard, [this] { return d_queue.empty() && !d_freeing; });
}

bool Disposal::busy()
{
    const std::lock_guard<std::mutex> guard(d_lock);
    return !d_queue.empty() || d_freeing;
}

void Disposal::work()
{
    std::unique_lock<std::mutex> guard(d_lock);
    for (;;) {
        d_wake.wait(guard, [this] { return d_stop || !d_queue.empty(); });
        // the items left at the end are freed too, so that nothing given leaks
        if (d_queue.empty())
            return;
        std::unique_ptr<Item> item = std::move(d_queue.front());
        d_queue.pop_front();
        d_freeing = true;
        // Unlocked while the destructor runs, so dispose and busy need not wait for a long free.
        guard.unlock();
        item.reset();
        guard.lock();
        d_freeing = false;
        if (d_queue.empty())
            d_done.notify_all();
    }
}

} // namespace Lisp
