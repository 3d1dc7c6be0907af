#ifndef LISPDISPOSAL_H
#define LISPDISPOSAL_H

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Lisp
{
    // Frees what it is given on a thread of its own, one item after the other, so that the
    // thread handing it over goes on at once: a project's index is millions of small
    // pieces, and freeing them one by one takes longer than reading them did. The
    // destructor waits until every item is freed.
    class Disposal
    {
    public:
        // Something to free: its destructor runs on the disposal's thread.
        class Item
        {
        public:
            virtual ~Item();
        };

        Disposal();
        ~Disposal();

        void dispose(std::unique_ptr<Item> item);
        // Frees a value of any movable type, moved out of the caller's hands.
        template <typename T>
        void disposeOf(T value)
        {
            dispose(std::unique_ptr<Item>(new Held<T>(std::move(value))));
        }
        // Waits until every item given so far is freed.
        void wait();
        // Whether an item is given and not yet freed.
        bool busy();

    private:
        template <typename T>
        class Held : public Item
        {
        public:
            explicit Held(T&& v) : d_value(std::move(v)) {}
        private:
            T d_value;
        };

        Q_DISABLE_COPY(Disposal)
        void work();

        std::mutex d_lock;               // guards the rest but the thread
        std::condition_variable d_wake;  // an item came, or the end
        std::condition_variable d_done;  // the queue ran empty
        std::deque<std::unique_ptr<Item>> d_queue;
        bool d_freeing = false;
        bool d_stop = false;
        std::thread d_thread;            // started with the first item
    };
}

#endif // LISPDISPOSAL_H
