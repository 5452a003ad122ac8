/*
 * Keeps a linked list of temporary names, which a signal handler unlinks before it lets the signal
 * take its default action. Nodes are allocated and freed with the signals open; just the relinking
 * happens while they are blocked. A name is forgotten by the same directory descriptor and text it
 * was remembered with.
 */
#include "tools/rar20/temp_files.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A plain list of C strings: all the handler may touch.
struct TempName {
    TempName* next;
    int dir_fd;
    char* path;
};

// The pointer is volatile because the handler reads it in the middle of other code.
TempName* volatile temp_names = nullptr;

const int SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

sigset_t signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : SIGNALS)
        sigaddset(&set, s);
    return set;
}

void on_signal(int sig)
{
    // The handler calls unlinkat, which is async-signal-safe, and leaves the nodes allocated,
    // since freeing is not.
    for (TempName* n = temp_names; n; n = n->next)
        unlinkat(n->dir_fd, n->path, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Delivered once this handler returns, with the default action.
    raise(sig);
}

}  // namespace

SignalsHeld::SignalsHeld()
{
    const sigset_t set = signal_set();
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld()
{
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void remove_temps_on_signals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // Blocking the four during the handler keeps a second signal from interrupting the walk.
    sa.sa_mask = signal_set();
    for (int s : SIGNALS) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &sa, nullptr);
    }
}

void remember_temp_name_at(int dir_fd, const std::string& name)
{
    TempName* n = new TempName{nullptr, dir_fd, new char[name.size() + 1]};
    std::memcpy(n->path, name.c_str(), name.size() + 1);
    SignalsHeld held;
    n->next = temp_names;
    temp_names = n;
}

void forget_temp_name_at(int dir_fd, const std::string& name)
{
    TempName* gone = nullptr;
    {
        SignalsHeld held;
        // link is the pointer that leads to the node, so the head is removed like a later node.
        for (TempName* volatile* link = &temp_names; *link; link = &(*link)->next) {
            if ((*link)->dir_fd == dir_fd && name == (*link)->path) {
                gone = *link;
                *link = gone->next;
                break;
            }
        }
    }
    // Freed after unlinking, when the handler can no longer reach it.
    if (gone) {
        delete[] gone->path;
        delete gone;
    }
}
