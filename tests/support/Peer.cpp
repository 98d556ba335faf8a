/*
 * Starts a Python peer script through posix_spawnp with pipes on its stdin and stdout, then reads
 * stdout until a line that begins with READY and keeps that line's key=value fields and port. The
 * constructor runs Launch and then ReadReadyLine, and calls Stop on any failure, so a Peer that is
 * not ready holds no child and no pipes. Stop closes stdin first so the peer can end by itself,
 * then sends SIGTERM and then SIGKILL, reaping the child through WaitExit. Every failure goes
 * through Fail, which records the message and fails the running gtest test. The free helpers parse
 * the harnesses' logs and find a free TCP port.
 */
#include "tests/support/Peer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"

// Passed to posix_spawnp, so the peer inherits this process's whole environment.
extern char** environ;

namespace testsupport {

namespace {

// The system interpreter: a PATH shim (pyenv) costs a few hundred ms per start.
constexpr char kSystemPython[] = "/usr/bin/python3";
// Fallback looked up through PATH when the system interpreter is not executable.
constexpr char kPython[] = "python3";
constexpr char kReadyWord[] = "READY";
constexpr std::chrono::milliseconds kPollStep{10};
// A well-formed access log line has exactly this many tab-separated fields; any other line is
// skipped.
constexpr int kAccessLogFields = 6;
constexpr std::size_t kReadChunk = 4096;

// Sets fd to -1 after closing it, so repeated calls from Stop and the failure paths never close a
// descriptor twice.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Turns a waitpid status into text for failure messages, e.g. "exit code 2" or "signal 9".
QString ExitText(int status)
{
    if (WIFEXITED(status))
        return QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QStringLiteral("status %1").arg(status);
}

} // namespace

Peer::Peer(const QString& script, const QStringList& args, std::chrono::milliseconds readyTimeout)
    : m_name(script)
{
    // ReadReadyLine runs only when a child was spawned. Either failure leaves m_ready false, and
    // Stop then reaps the child and closes the pipes.
    if (Launch(script, args))
        ReadReadyLine(readyTimeout);
    if (!m_ready)
        Stop();
}

Peer::~Peer() { Stop(); }

QString Peer::Value(const QString& key) const
{
    const auto it = m_fields.find(key);
    // An absent key gives a null QString, which ReadReadyLine's isNull check reads as "no port
    // field".
    return it == m_fields.end() ? QString() : it->second;
}

QString Peer::Url(const QString& path) const
{
    // Always loopback; for a bus-only peer m_port is 0, so the URL names port 0.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void Peer::Fail(const QString& message)
{
    m_error = QStringLiteral("peer %1: %2").arg(m_name, message);
    // ADD_FAILURE fails the current test without returning, so the caller still does its own
    // cleanup.
    ADD_FAILURE() << m_error.toStdString();
}

bool Peer::Launch(const QString& script, const QStringList& args)
{
    const QString path = QDir::isAbsolutePath(script) ? script : SourceDir() + QStringLiteral("/tests/peers/") + script;
    if (!QFile::exists(path)) {
        Fail(QStringLiteral("script %1 not found").arg(path));
        return false;
    }

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // Close-on-exec, so no other child keeps this peer's stdin open after we close it.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        Fail(QStringLiteral("pipe failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        // Closing all four is fine after a partial failure, because CloseFd skips the entries
        // still at -1.
        CloseFd(inPipe[0]), CloseFd(inPipe[1]), CloseFd(outPipe[0]), CloseFd(outPipe[1]);
        return false;
    }

    const char* python = ::access(kSystemPython, X_OK) == 0 ? kSystemPython : kPython;
    // -u makes Python's output unbuffered, so the READY line reaches the pipe as soon as it is
    // printed rather than after a buffer flush.
    std::vector<QByteArray> argBytes{QByteArray(python), QByteArrayLiteral("-u"), QFile::encodeName(path)};
    for (const QString& arg : args)
        argBytes.push_back(arg.toLocal8Bit());
    // argv points into argBytes, which must stay alive until the spawn call returns.
    std::vector<char*> argv;
    for (QByteArray& arg : argBytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdin and stdout are redirected; the peer's stderr stays the test's stderr.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's pipe ends at once. If it kept the write end of stdout, read
    // would never see EOF when the peer dies.
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    if (rc != 0) {
        CloseFd(inPipe[1]);
        CloseFd(outPipe[0]);
        Fail(QStringLiteral("cannot start %1: %2").arg(QString::fromLocal8Bit(python), QString::fromLocal8Bit(std::strerror(rc))));
        return false;
    }
    m_pid = pid;
    // The write end of stdin stays open; Stop closes it to tell the peer to exit.
    m_stdinFd = inPipe[1];
    m_stdoutFd = outPipe[0];
    return true;
}

bool Peer::ReadReadyLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QByteArray buffer;
    for (;;) {
        int newline = -1;
        // Handles every complete line already buffered; a partial line waits for the next read.
        while ((newline = buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(buffer.left(newline)).trimmed();
            buffer.remove(0, newline + 1);
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.isEmpty() || words.front() != QLatin1String(kReadyWord))
                continue;
            for (qsizetype i = 1; i < words.size(); ++i) {
                const qsizetype eq = words[i].indexOf(QLatin1Char('='));
                // Words with no '=' or with '=' first are ignored; a repeated key keeps its last
                // value.
                if (eq > 0)
                    m_fields[words[i].left(eq)] = words[i].mid(eq + 1);
            }
            // Peers on the bus only (no port field) have no port.
            const QString portField = Value(QStringLiteral("port"));
            // ok starts true only when there is no port field, and port then stays 0. Example:
            // "READY port=8080 log=/tmp/a" gives 8080, while "port=70000" or "port=x" fails.
            bool ok = portField.isNull();
            const uint port = ok ? 0 : portField.toUInt(&ok);
            if (!ok || (!portField.isNull() && (port == 0 || port > 0xFFFF))) {
                Fail(QStringLiteral("READY line without a valid port: %1").arg(line));
                return false;
            }
            m_port = static_cast<std::uint16_t>(port);
            m_ready = true;
            return true;
        }

        // The remaining time is recomputed on each pass, so the total timeout holds across many
        // reads.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Fail(QStringLiteral("no READY line within %1 ms").arg(timeout.count()));
            return false;
        }
        pollfd pfd{m_stdoutFd, POLLIN, 0};
        const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // A poll timeout returns to the deadline check above.
        if (n <= 0)
            continue;
        char chunk[kReadChunk];
        const ssize_t got = ::read(m_stdoutFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // EOF means the peer closed stdout, usually because it exited; a blocking waitpid reaps it
        // to report its status.
        if (got <= 0) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, 0);
            if (done == m_pid)
                m_pid = -1;
            Fail(QStringLiteral("ended before READY (%1); its message is on stderr above")
                     .arg(done > 0 ? ExitText(status) : QStringLiteral("unknown status")));
            return false;
        }
        buffer.append(chunk, got);
    }
}

bool Peer::WaitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG only polls the child. ECHILD means it was already reaped, which also counts as
        // ended.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno == ECHILD)) {
            m_pid = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

void Peer::Stop()
{
    CloseFd(m_stdinFd);
    // Each stage waits up to kStopTimeout before escalating, so a stubborn peer can hold Stop for
    // about 10 s before SIGKILL.
    if (m_pid > 0 && !WaitExit(kStopTimeout)) {
        ::kill(m_pid, SIGTERM);
        if (!WaitExit(kStopTimeout)) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }
    CloseFd(m_stdoutFd);
    // Only readiness is cleared; m_fields, m_port and m_error keep their values.
    m_ready = false;
}

std::vector<AccessLogLine> ReadAccessLog(const QString& path)
{
    std::vector<AccessLogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read access log " << path.toStdString();
        return lines;
    }
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        const QStringList fields = text.split(QLatin1Char('\t'));
        if (fields.size() != kAccessLogFields)
            continue;
        AccessLogLine line;
        line.connection = fields[0].toLongLong();
        line.method = fields[1];
        line.uri = fields[2];
        // "-" marks a request without a Range header.
        line.range = fields[3] == QLatin1String("-") ? QString() : fields[3];
        // A non-numeric field converts to 0.
        line.status = fields[4].toInt();
        line.bytesSent = fields[5].toLongLong();
        lines.push_back(line);
    }
    return lines;
}

QString RequestLogLine::Header(const QString& name) const
{
    // Linear scan that returns the first header whose name matches, ignoring case; it returns a
    // null string if none does.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::vector<RequestLogLine> ReadRequestLog(const QString& path)
{
    std::vector<RequestLogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read request log " << path.toStdString();
        return lines;
    }
    while (!file.atEnd()) {
        const QByteArray text = file.readLine().trimmed();
        if (text.isEmpty())
            continue;
        // A line that is not a JSON object gives an empty object, so its fields come out empty and
        // the line is still kept.
        const QJsonObject obj = QJsonDocument::fromJson(text).object();
        RequestLogLine line;
        line.method = obj.value(QStringLiteral("method")).toString();
        line.path = obj.value(QStringLiteral("path")).toString();
        line.target = obj.value(QStringLiteral("target")).toString();
        for (const QJsonValue& header : obj.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = header.toArray();
            // Each header is a [name, value] array; a missing element reads as an empty string.
            line.headers.emplace_back(pair.at(0).toString(), pair.at(1).toString());
        }
        // The body is stored as base64 text and decoded back to raw bytes here.
        line.body = QByteArray::fromBase64(obj.value(QStringLiteral("body_b64")).toString().toLatin1());
        lines.push_back(std::move(line));
    }
    return lines;
}

std::uint16_t FreeTcpPort()
{
    // Close-on-exec, so no peer spawned meanwhile inherits this socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one it chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    // The socket is already closed, so another process may take the port later; 0 means no port
    // could be bound.
    return port;
}

} // namespace testsupport
