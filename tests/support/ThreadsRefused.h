#pragma once

#include <pthread.h>

#include <cstddef>

// While it lives, the system refuses every new thread, as it does when a process is out of
// threads or memory: each thread asks for more stack than the address space holds.
class ThreadsRefused {
public:
    ThreadsRefused() {
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_getattr_default_np(&saved_);
        ::pthread_attr_setstacksize(&huge, std::size_t{1} << 48);
        ::pthread_setattr_default_np(&huge);
        ::pthread_attr_destroy(&huge);
    }
    ~ThreadsRefused() {
        ::pthread_setattr_default_np(&saved_);
        ::pthread_attr_destroy(&saved_);
    }
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;

private:
    pthread_attr_t saved_;
};
