/*
 * Runs each check on one reusable thread, with a shared atomic flag that stops it between paths or
 * inside checkFile.
 */
#include "state/status_worker.h"

#include <utility>

namespace quillstead {

StatusWorker::~StatusWorker() { cancel(); }

void StatusWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void StatusWorker::cancel() {
    cancel_ = true;
    join();
}

void StatusWorker::start(Job job, Done done) {
    join();  // the previous check has delivered its outcomes already
    // Cleared after the join, so an old check cannot lose its cancel request.
    cancel_ = false;
    // Assigning over a joinable std::thread would terminate the program.
    thread_ = std::thread([this, job = std::move(job), done = std::move(done)] {
        Outcomes outcomes;
        for (const std::string& path : job.paths) {
            const auto it = job.remembered.find(path);
            const LinkCheck::FileEntry* last = it == job.remembered.end() ? nullptr : &it->second;
            if (cancel_) break;
            outcomes.emplace(path, LinkCheck::checkFile(path, job.styleMap, last, &cancel_));
        }
        done(std::move(outcomes));
    });
}

} // namespace quillstead
