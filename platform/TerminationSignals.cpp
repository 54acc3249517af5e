/*
 * Uses a self-pipe: the signal action records the first signal and writes one byte to a
 * non-blocking pipe, and a socket notifier on the read end wakes the Qt message loop, which drains
 * the pipe and calls the handler. The pipe ends and the received signal live in globals shared by
 * the action, the notifier and the queries.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// volatile sig_atomic_t, so a value stored by the signal action is seen by the interrupted code.
volatile sig_atomic_t received = 0; // the first signal that came
int wakeRead = -1;
int wakeWrite = -1;

void NoteSignal(int signal) {
    // The write below may change errno under the interrupted code, so it is put back.
    const int saved = errno;
    // Later signals never replace the first, so the process ends by the signal that came first.
    if (!received)
        received = signal;
    const char byte = 0;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
    errno = saved;
}

} // namespace

void InstallTerminationSignals(std::function<void()> onSignal) {
    int ends[2];
    // Non-blocking ends keep the action from blocking on a full pipe and let the drain loop stop
    // once the pipe is empty.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    wakeRead = ends[0];
    wakeWrite = ends[1];
    // Parented to the application object, so the notifier lives as long as it does.
    auto* notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [onSignal = std::move(onSignal)] {
                         char bytes[16];
                         // Emptying the pipe stops the notifier from firing again until a new byte
                         // arrives.
                         while (read(wakeRead, bytes, sizeof bytes) > 0) {
                         }
                         onSignal();
                     });

    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : EndingSignals) {
        struct sigaction found {};
        sigaction(signal, nullptr, &found);
        if (found.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

bool TerminationRequested() {
    return received != 0;
}

void EndByTerminationSignal() {
    const int signal = received;
    if (!signal)
        return;
    // Back to the default action, so raise ends the process rather than running NoteSignal again.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Unblocked in case the signal is blocked here, so raise delivers it at once.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}
