// Temporary files that must not outlive an interrupted run (atomic_file.h). A
// name handed to remember_temp_name_at is removed by the handler of SIGINT,
// SIGQUIT, SIGTERM and SIGHUP before the signal ends the program as it would
// have without the handler.
// Changes to the list are made with those signals blocked, so the handler
// always sees a whole list.
#pragma once
#include <string>

#include <signal.h>

// Installs the handler (once); a signal the caller ignores stays ignored.
void remove_temps_on_signals();

// A name inside the open directory `dir_fd`, which stays open while the
// name is remembered.
void remember_temp_name_at(int dir_fd, const std::string& name);
void forget_temp_name_at(int dir_fd, const std::string& name);

// Blocks the four signals for the lifetime of the object, so that a step
// made of several calls (create and remember, link and forget) is never cut
// in the middle; a signal that comes meanwhile is delivered afterwards.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};
