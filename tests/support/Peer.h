#pragma once

// A peer process for a test: a Python script from tests/peers/ that prints "READY key=value ..."
// on stdout once it serves. The peer runs until the Peer object is destroyed (its stdin is
// closed, then SIGTERM, then SIGKILL, each after a bound), and also ends by itself when the
// test process dies, since its stdin then closes.
//
//   testsupport::Peer web("nginx_harness.py", {"--root", dir.path(), "--limit-rate", "20000"});
//   ASSERT_TRUE(web.IsReady()) << web.Error();
//   QString url = web.Url("/file.bin");                      // http://127.0.0.1:<port>/file.bin
//   auto lines = testsupport::ReadAccessLog(web.Value("log"));
//
//   testsupport::Peer proxy("tinyproxy_harness.py", {"--user", "u", "--password", "p"});
//   testsupport::Peer stub("stub_server.py");                // or a script of your own
//   auto requests = testsupport::ReadRequestLog(stub.Value("log"));
//   testsupport::Peer desktop("desktop_bus.py");             // tray host + notifications, no port
//
// A peer that cannot start (missing binary, bad arguments, no READY within the bound) fails
// the running test with the peer's message; its stderr goes to the test's own stderr.

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

class Peer final {
public:
    static constexpr std::chrono::milliseconds kReadyTimeout{10000};
    static constexpr std::chrono::milliseconds kStopTimeout{5000};

    // script: a file name in tests/peers/ or an absolute path.
    explicit Peer(const QString& script, const QStringList& args = {},
                  std::chrono::milliseconds readyTimeout = kReadyTimeout);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool IsReady() const { return m_ready; }
    QString Error() const { return m_error; }
    std::uint16_t Port() const { return m_port; } // 0 for a peer whose READY line has no port
    // A key=value field of the READY line; empty when absent.
    QString Value(const QString& key) const;
    // "http://127.0.0.1:<port>" followed by path.
    QString Url(const QString& path = {}) const;
    int Pid() const { return m_pid; }

    // Ends the peer now (the destructor does it otherwise).
    void Stop();

private:
    bool Launch(const QString& script, const QStringList& args);
    bool ReadReadyLine(std::chrono::milliseconds timeout);
    bool WaitExit(std::chrono::milliseconds timeout);
    void Fail(const QString& message);

    int m_pid = -1;
    int m_stdinFd = -1;
    int m_stdoutFd = -1;
    bool m_ready = false;
    QString m_error;
    QString m_name;
    std::uint16_t m_port = 0;
    std::map<QString, QString> m_fields;
};

// One line of the nginx harness's access log.
struct AccessLogLine {
    std::int64_t connection = 0;
    QString method;
    QString uri;
    QString range; // empty when the request had no Range header
    int status = 0;
    std::int64_t bytesSent = 0;
};

std::vector<AccessLogLine> ReadAccessLog(const QString& path);

// One request recorded by stub_server.py.
struct RequestLogLine {
    QString method;
    QString path;
    QString target;
    std::vector<std::pair<QString, QString>> headers;
    QByteArray body;

    QString Header(const QString& name) const; // first match, without regard to case
};

std::vector<RequestLogLine> ReadRequestLog(const QString& path);

// A TCP port on 127.0.0.1 that was free a moment ago (for "nothing listens here" cases).
std::uint16_t FreeTcpPort();

} // namespace testsupport
