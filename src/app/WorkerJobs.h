#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The threads of a single-flight worker (preview, find): each request gets a job with its
// own abort flag; a newer job stops the older one before it starts its work. Threads are
// joined on the main thread once they have ended, never left running unowned.
class WorkerJobs {
public:
    struct Job {
        std::atomic<bool> abort{false};
        std::atomic<bool> finished{false};
        std::thread thread;
    };

    WorkerJobs() = default;
    WorkerJobs(const WorkerJobs&) = delete;
    WorkerJobs& operator=(const WorkerJobs&) = delete;
    // Stops and joins every job (the owner must have made their posts harmless first).
    ~WorkerJobs();

    // Starts body(job, older) on a new thread named name; older is the job that was newest
    // before (or null). Finished jobs are joined first. False when no thread could be made.
    bool start(const std::string& name,
               std::function<void(const std::shared_ptr<Job>&, const std::shared_ptr<Job>&)> body);
    void abortAll();
    bool running() const;
    // Waits until every job has ended; serve runs on each turn (e.g. to keep the main thread's
    // queue moving while a job waits for it).
    void waitAll(const std::function<void()>& serve = {});
    // Raises the older job's flag until it has ended; answers whether it was still running.
    static bool stopOlder(const std::shared_ptr<Job>& older, std::chrono::milliseconds poll);

private:
    void joinFinished(bool all);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Job>> jobs_; // oldest first
};
