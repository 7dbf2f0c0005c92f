// First-in-first-out queues: the abstract ZTQueue and ZTBlockingQueue, whose
// pop() waits while the queue is empty. Any number of threads may push and pop.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include <zentor/threads/ZTThread.hxx>

template <class T>
class ZTQueue {
public:
    virtual ~ZTQueue() = default;

    virtual bool empty() = 0;
    virtual void push(const T& item) = 0;
    // A copy of the first element, which stays queued. Not allowed on an
    // empty queue.
    virtual T front() = 0;
    // Removes and returns the first element.
    virtual T pop() = 0;
    virtual std::size_t size() = 0;

protected:
    std::deque<T> _queue;
};

template <class T>
class ZTBlockingQueue : public ZTQueue<T> {
public:
    bool empty() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return this->_queue.empty();
    }

    void push(const T& item) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        this->_queue.push_back(item);
        _notEmpty.signal();
    }

    void push(T&& item)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        this->_queue.push_back(std::move(item));
        _notEmpty.signal();
    }

    T front() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return this->_queue.front();
    }

    // Waits while the queue is empty.
    T pop() override
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (this->_queue.empty()) _notEmpty.wait(_mutex);
        T item(std::move(this->_queue.front()));
        this->_queue.pop_front();
        return item;
    }

    // Moves every queued element to the end of `out`, waiting while the queue
    // is empty; one lock for the whole batch.
    void popAll(std::deque<T>& out)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (this->_queue.empty()) _notEmpty.wait(_mutex);
        if (out.empty()) {
            out.swap(this->_queue);
        } else {
            for (T& item : this->_queue) out.push_back(std::move(item));
            this->_queue.clear();
        }
    }

    // Puts elements back at the front, keeping their order (for a consumer
    // that took more with popAll() than it will handle).
    template <class It>
    void pushFront(It first, It last)
    {
        if (first == last) return;
        std::lock_guard<std::mutex> lock(_mutex);
        this->_queue.insert(this->_queue.begin(), std::make_move_iterator(first),
                            std::make_move_iterator(last));
        _notEmpty.signal();
    }

    std::size_t size() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return this->_queue.size();
    }

private:
    std::mutex _mutex;
    ZTWaitCondition _notEmpty;
};
