/*
 * Moves SIGTERM and SIGINT from the signal handler to the UI thread's event loop. The handler
 * writes each signal number as one byte into a socket pair. A QSocketNotifier on the reading end
 * calls OnReadable, which hands every byte to the callback. The file-scope state is shared and
 * held by at most one notifier; the destructor restores the previous actions before it closes the
 * sockets.
 */
#include "port/TermSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace port {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

int s_fds[2] = {-1, -1};          // [0] read by the UI thread, [1] written by the handler
std::atomic<bool> s_taken{false}; // one notifier at a time
// Indexed like kSignals, and filled by sigaction when the handlers are installed.
struct sigaction s_previous[std::size(kSignals)];

void OnSignal(int signal)
{
    // write may change errno, so the interrupted code gets its own value back.
    const int saved = errno;
    // Each signal number here fits in one char, so a single byte carries it.
    const char number = static_cast<char>(signal);
    // Non-blocking: a full pair already holds a signal the loop has yet to read.
    [[maybe_unused]] const ssize_t written = ::write(s_fds[1], &number, 1);
    errno = saved;
}

// Resets each slot to -1, so a later constructor starts from a known empty state.
void CloseFds()
{
    for (int& fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

TermSignalNotifier::TermSignalNotifier(std::function<void(int signal)> onSignal, QObject* parent)
    : QObject(parent)
    , m_onSignal(std::move(onSignal))
{
    // A second live object finds the flag already set and stays uninstalled, which leaves
    // m_installed false.
    if (s_taken.exchange(true))
        return;
    // Both ends are non-blocking: the handler never stalls on a full pair, and OnReadable's loop
    // ends once the pair is empty. CLOEXEC keeps the ends out of child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, s_fds) != 0) {
        s_fds[0] = s_fds[1] = -1;
        // Frees the slot so that a later object may try again.
        s_taken = false;
        return;
    }
    m_pNotifier = new QSocketNotifier(s_fds[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &TermSignalNotifier::OnReadable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // SA_RESTART resumes system calls that the signal interrupts instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &s_previous[i]);
    m_installed = true;
}

TermSignalNotifier::~TermSignalNotifier()
{
    if (!m_installed)
        return;
    // The old actions come back before the sockets close, so the handler never writes to a closed
    // or reused descriptor.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &s_previous[i], nullptr);
    delete m_pNotifier;
    CloseFds();
    s_taken = false;
}

void TermSignalNotifier::OnReadable()
{
    char numbers[16];
    ssize_t count;
    // Drains up to 16 bytes at a time until read finds nothing; two pending SIGINT bytes give two
    // callback calls, in the order they arrived.
    while ((count = ::read(s_fds[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            if (m_onSignal)
                m_onSignal(numbers[i]);
    }
}

} // namespace port
