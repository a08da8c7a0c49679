/*
 * Runs each request on its own thread, with a Job shared by the thread and the list so that it
 * lives as long as either needs it. start() hands the body the previously newest job, which the
 * body can pass to stopOlder(). Stopping is cooperative: the flag is raised and the body has to
 * look at it. The mutex guards the list, while the flags are atomic.
 */
#include "app/WorkerJobs.h"

#include "platform/Thread.h"

WorkerJobs::~WorkerJobs() {
    // Flags go up before the wait, and the join comes last, because destroying a joinable
    // std::thread ends the program.
    abortAll();
    waitAll();
    joinFinished(true);
}

bool WorkerJobs::start(const std::string& name,
                       std::function<void(const std::shared_ptr<Job>&, const std::shared_ptr<Job>&)> body) {
    joinFinished(false);
    auto job = std::make_shared<Job>();
    std::shared_ptr<Job> older;
    {
        std::lock_guard lock(mutex_);
        if (!jobs_.empty())
            older = jobs_.back();
        jobs_.push_back(job);
    }
    job->thread = threads::start(
        name,
        [job, older, body = std::move(body)] {
            struct Finish {
                Job& job;
                // A destructor marks the job on an early return too; otherwise waitAll() would
                // never end.
                ~Finish() { job.finished.store(true, std::memory_order_release); }
            } finish{*job};
            body(job, older);
        },
        [job] { job->abort.store(true, std::memory_order_release); });
    if (job->thread.joinable())
        return true;
    // No thread will run Finish for this job, so it is marked here; it stays listed.
    job->finished.store(true, std::memory_order_release);
    return false;
}

void WorkerJobs::abortAll() {
    std::lock_guard lock(mutex_);
    for (auto& j : jobs_)
        j->abort.store(true, std::memory_order_release);
}

bool WorkerJobs::running() const {
    std::lock_guard lock(mutex_);
    for (const auto& j : jobs_)
        if (!j->finished.load(std::memory_order_acquire))
            return true;
    return false;
}

void WorkerJobs::waitAll(const std::function<void()>& serve) {
    while (running()) {
        if (serve)
            serve();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool WorkerJobs::stopOlder(const std::shared_ptr<Job>& older, std::chrono::milliseconds poll) {
    bool ran = false;
    while (older && !older->finished.load(std::memory_order_acquire)) {
        ran = true;
        older->abort.store(true, std::memory_order_release);
        std::this_thread::sleep_for(poll);
    }
    return ran;
}

void WorkerJobs::joinFinished(bool all) {
    std::vector<std::shared_ptr<Job>> done;
    {
        std::lock_guard lock(mutex_);
        // The newest stays listed, so that the next request finds it as the older one.
        for (size_t i = 0; i < jobs_.size();) {
            const bool last = i + 1 == jobs_.size();
            if ((all || !last) && jobs_[i]->finished.load(std::memory_order_acquire)) {
                done.push_back(jobs_[i]);
                // Erasing moves the next job to index i, so i stays put.
                jobs_.erase(jobs_.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }
    // Joined without the lock, so a thread in its last steps doesn't hold up running() or
    // abortAll().
    for (auto& j : done)
        if (j->thread.joinable())
            j->thread.join();
}
