#pragma once

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

// While it lasts, every signal is blocked on this thread; a thread started
// meanwhile inherits that mask. Worker threads are made under it, so the
// process's signals stay with the program's own threads, whose handlers may
// touch what only those threads change (the list of temporary names).
struct SignalsBlocked {
#ifndef _WIN32
    sigset_t saved;
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
#else
    SignalsBlocked() {}
#endif
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};
