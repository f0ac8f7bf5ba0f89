#pragma once
// Runs link status checks on a thread of their own, one check at a time, so that reading and
// digesting big linked files never holds up the window. A check works on copies of what it needs
// (paths, the style map, what the last check remembered of each path) and hands its outcomes to a
// callback on the worker thread; the owner moves them to its own thread to apply them.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "state/link_check.h"

namespace quillstead {

class StatusWorker {
public:
    struct Job {
        std::vector<std::string> paths;  // each path once
        LinkCheck::StyleMapping styleMap;
        std::unordered_map<std::string, LinkCheck::FileEntry> remembered;
    };
    using Outcomes = std::unordered_map<std::string, LinkCheck::Outcome>;
    using Done = std::function<void(Outcomes&&)>;

    StatusWorker() = default;
    ~StatusWorker();  // cancels a running check and waits for it
    StatusWorker(const StatusWorker&) = delete;
    StatusWorker& operator=(const StatusWorker&) = delete;

    // Starts `job`; `done` runs on the worker thread when it ends, with every path's outcome
    // (only some of them when it was cancelled). Must not be called before the last check's
    // `done` has run.
    void start(Job job, Done done);
    // Asks a running check to stop at its next piece of reading; returns at once.
    void requestCancel() { cancel_ = true; }
    // The same, and waits for the thread.
    void cancel();

private:
    void join();
    std::thread thread_;
    std::atomic<bool> cancel_{false};
};

} // namespace quillstead
