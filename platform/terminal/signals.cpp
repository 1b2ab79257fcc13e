#include "terminal/signals.hpp"

#include "terminal/end_messages.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_undo.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace kvizor::platform {
namespace {

volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_continues = 0;  // counts the continues, for a stop overtaken by one
volatile std::sig_atomic_t g_terminate = 0;  // the signal number
extern "C" void OnBreak(int)
{
    g_break = 1;
    WakeFromSignal();
}
extern "C" void OnTerminate(int sig)
{
    g_terminate = sig;
    WakeFromSignal();
}
extern "C" void OnResize(int) { g_resized = 1; }

// A stop: the terminal is given back, then the default action stops the program right
// here, whatever it was doing (reading, pausing, waiting for a child). The continue
// takes the terminal again (OnContinue) and the program goes on after the raise. In a
// process group that no shell would continue the kernel drops the stop, and the
// program goes on at once. A continue that comes while the terminal is being given back
// (a shell that took the terminal meanwhile stopped this program by SIGTTOU, then
// continued it) ends this stop too.
extern "C" void OnStop(int sig, siginfo_t* info, void*)
{
    // The terminal driver stops a program in the background that reads or sets modes;
    // one that is in the foreground again by the time this runs goes on, and the call
    // is made again. A stop sent by someone is always one.
    if (info != nullptr && info->si_code == SI_KERNEL && TerminalInForeground()) return;
    const int saved = errno;
    const std::sig_atomic_t continues = g_continues;
    GiveTerminalBack();
    if (g_continues != continues) {
        TakeTerminalAgain();
        g_continued = 1;
        errno = saved;
        return;
    }
    struct sigaction ours {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    sigaction(sig, &ours, nullptr);
    TakeTerminalAgain();  // done already if the continue's handler ran
    g_continued = 1;
    errno = saved;
}

// Comes after every stop, the one that cannot be caught (SIGSTOP) too.
extern "C" void OnContinue(int)
{
    g_continues = g_continues + 1;
    TakeTerminalAgain();
    g_continued = 1;
    WakeFromSignal();  // a wait for a key wakes to draw the screen again
}

// A crash: the terminal is given back by the fixed undo list, the lines kept for the
// end are said, then the default action.
extern "C" void OnCrash(int sig)
{
    RestoreTerminal();
    WriteEndMessages();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void Handle(int sig, void (*handler)(int), int flags = 0)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Called on the main thread only, so the collected output may go out first.
[[noreturn]] void DieBy(int sig)
{
    FlushTerminalOutput();
    RestoreTerminal();
    WriteEndMessages();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    _exit(128 + sig);
}

}  // namespace

void InstallSignalHandlers()
{
    OpenSignalWake();
    Handle(SIGQUIT, OnBreak);
    Handle(SIGINT, OnBreak);
    // Every signal whose default ends the program ends it here with the terminal given back.
    for (const int sig : {SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF})
        Handle(sig, OnTerminate);
    Handle(SIGPIPE, SIG_IGN);
    Handle(SIGWINCH, OnResize, SA_RESTART);
    // A system call that a stop interrupted (writing or setting modes in the background,
    // waiting for a child) goes on after the continue. A read of the terminal that the
    // driver stopped in the background does not: the keys it woke for may have been
    // another reader's, and the wait for a key, which draws the screen again after a
    // continue, begins anew.
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        struct sigaction action {};
        action.sa_sigaction = OnStop;
        action.sa_flags = SA_SIGINFO | (sig == SIGTTIN ? 0 : SA_RESTART);
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    Handle(SIGCONT, OnContinue, SA_RESTART);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        Handle(sig, OnCrash, SA_RESETHAND);
}

bool BreakPending() { return g_break != 0; }
void ClearBreak() { g_break = 0; }
void RaiseBreak() { g_break = 1; }

bool TakeContinued()
{
    if (g_continued == 0) return false;
    g_continued = 0;
    return true;
}

bool TakeResize()
{
    if (g_resized == 0) return false;
    g_resized = 0;
    return true;
}

void CheckTermination()
{
    if (g_terminate != 0) DieBy(g_terminate);
}

}  // namespace kvizor::platform
