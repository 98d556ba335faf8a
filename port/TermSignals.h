#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace port {

// SIGTERM and SIGINT (the session's end, Ctrl-C) reach the thread that made this object through
// its event loop: the handler only writes the signal's number to a socket pair, whose reading
// end a notifier watches. One object at a time; the previous actions return when it goes.
// Failures show in IsInstalled() (the signals then keep their default action).
class TermSignalNotifier final : public QObject {
    Q_OBJECT
public:
    explicit TermSignalNotifier(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TermSignalNotifier() override;
    TermSignalNotifier(const TermSignalNotifier&) = delete;
    TermSignalNotifier& operator=(const TermSignalNotifier&) = delete;

    bool IsInstalled() const { return m_installed; }

private:
    void OnReadable();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_pNotifier = nullptr;
    bool m_installed = false;
};

} // namespace port
