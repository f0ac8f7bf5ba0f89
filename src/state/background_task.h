#pragma once
// One piece of long work on a thread of its own, its result handed back to the thread of a
// context object as a queued call (dropped when the context is gone by then). The owner joins
// the thread before it goes away.

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quillstead {

// A result, or the description of what the work threw.
template <class T>
struct Attempted {
    std::optional<T> value;
    std::string error;
};

class BackgroundTask {
public:
    BackgroundTask() = default;
    ~BackgroundTask() { join(); }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    template <class T>
    void start(QObject* context, std::function<T()> work, std::function<void(Attempted<T>&&)> apply) {
        join();
        thread_ = std::thread([context, work = std::move(work), apply = std::move(apply)] {
            auto result = std::make_shared<Attempted<T>>();
            try {
                result->value.emplace(work());
            } catch (const std::exception& e) {
                result->error = e.what();
            }
            QMetaObject::invokeMethod(context, [apply, result] { apply(std::move(*result)); }, Qt::QueuedConnection);
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Copies of two values made side by side, the second on a thread of its own: a merge or push
// snapshot of a long story and its base takes half the time the interface thread would spend
// copying them one after the other. Neither may change meanwhile (the caller holds its thread).
template <class A, class B>
std::pair<A, B> copyBoth(const A& first, const B& second) {
    std::pair<A, B> copies;
    std::thread other([&] { copies.second = second; });
    copies.first = first;
    other.join();
    return copies;
}

// Frees large values (a story's old blocks, a replaced document) on a thread of its own: freeing
// a hundred thousand paragraphs takes tens of milliseconds the caller need not wait for. Values
// are freed in the order given; the owner waits for the last before it goes away.
class Disposer {
public:
    Disposer() = default;
    ~Disposer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    Disposer(const Disposer&) = delete;
    Disposer& operator=(const Disposer&) = delete;

    template <class T>
    void dispose(T value) {
        std::shared_ptr<void> held = std::make_shared<T>(std::move(value));
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(held));
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything is freed
            std::shared_ptr<void> next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            next.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<void>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace quillstead
