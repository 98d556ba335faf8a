// labels: net
// The test peers behave as the download and request tests expect.

#include <chrono>
#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/Peer.h"

namespace {

constexpr int kFileSize = 30000;
constexpr int kLimitRate = 20000; // nginx lets the first second's worth through at once
// At 20000 bytes a second, the first 20000 of the 30000 bytes go at once and the other 10000 take
// about half a second.
constexpr std::chrono::milliseconds kLimitedAtLeast{500};
// Bounds every recv, so a peer that never closes ends the read loop after 10 s instead of hanging
// the test.
constexpr int kReceiveTimeoutS = 10;

// Sends raw request bytes on one connection and returns everything read until the peer closes.
QByteArray Exchange(std::uint16_t port, const QByteArray& request)
{
    QByteArray reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket failure gives an empty reply, which Status reads as 0.
    if (fd < 0)
        return reply;
    timeval tv{kReceiveTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Reads only if the connect worked and one send wrote the whole request; otherwise the reply
    // stays empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size()) {
        char buf[16384];
        ssize_t n = 0;
        // Ends when the peer closes (0), on an error, or on the receive timeout (-1).
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            reply.append(buf, n);
    }
    ::close(fd);
    return reply;
}

QByteArray Get(const QByteArray& target, const QByteArray& extra = {}, const QByteArray& method = "GET")
{
    // Connection: close makes the server close after replying, which ends Exchange's read loop;
    // each extra header must end in CRLF.
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Connection: close\r\n\r\n";
}

int Status(const QByteArray& reply)
{
    // The second word of the first line, e.g. "HTTP/1.1 206 Partial Content" gives 206; an empty
    // reply gives 0.
    const QList<QByteArray> words = reply.left(reply.indexOf("\r\n")).split(' ');
    return words.size() > 1 ? words[1].toInt() : 0;
}

QByteArray Header(const QByteArray& reply, const QByteArray& name)
{
    const QByteArray head = reply.left(reply.indexOf("\r\n\r\n"));
    // Splits on LF only, so trimmed drops the CR; the first header whose name matches, without
    // case, wins.
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Everything after the first blank line, so with pipelined requests it includes any later replies.
QByteArray Body(const QByteArray& reply) { return reply.mid(reply.indexOf("\r\n\r\n") + 4); }

class WebRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A repeating a-to-z pattern gives every range known content to compare.
        for (int i = 0; i < kFileSize; ++i)
            m_content.append(static_cast<char>('a' + i % 26));
        QFile file(m_dir.filePath(QStringLiteral("f.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(m_content), kFileSize);
    }

    QTemporaryDir m_dir;
    QByteArray m_content;
};

TEST_F(WebRoot, NginxServesWholeFilesRangesAndHead)
{
    testsupport::Peer web(QStringLiteral("nginx_harness.py"), {QStringLiteral("--root"), m_dir.path()});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();

    const QByteArray whole = Exchange(web.Port(), Get("/f.bin"));
    EXPECT_EQ(Status(whole), 200);
    EXPECT_EQ(Body(whole), m_content);

    const QByteArray ranged = Exchange(web.Port(), Get("/f.bin", "Range:bytes=10-19\r\n"));
    EXPECT_EQ(Status(ranged), 206);
    // Content-Range gives the inclusive range and the total size.
    EXPECT_EQ(Header(ranged, "Content-Range"), QByteArray("bytes 10-19/30000"));
    EXPECT_EQ(Body(ranged), m_content.mid(10, 10));

    const QByteArray head = Exchange(web.Port(), Get("/f.bin", {}, "HEAD"));
    EXPECT_EQ(Status(head), 200);
    EXPECT_EQ(Header(head, "Content-Length"), QByteArray::number(kFileSize));
    EXPECT_TRUE(Body(head).isEmpty());

    EXPECT_EQ(Status(Exchange(web.Port(), Get("/missing.bin"))), 404);
}

TEST_F(WebRoot, AccessLogShowsConnectionRangeStatusAndBytes)
{
    testsupport::Peer web(QStringLiteral("nginx_harness.py"), {QStringLiteral("--root"), m_dir.path()});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();

    // Two requests on one connection, then one on another.
    Exchange(web.Port(), "GET /f.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n" + Get("/f.bin", {}, "HEAD"));
    // A new connection, so its log line must show a different connection than the first two.
    Exchange(web.Port(), Get("/f.bin"));

    // The first pipelined request lacks Connection: close, so the HEAD shares its connection and
    // both log lines show the same one.
    const auto lines = testsupport::ReadAccessLog(web.Value(QStringLiteral("log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].method, QStringLiteral("GET"));
    EXPECT_EQ(lines[0].uri, QStringLiteral("/f.bin"));
    EXPECT_EQ(lines[0].range, QStringLiteral("bytes=0-9"));
    EXPECT_EQ(lines[0].status, 206);
    // bytesSent counts headers too, so it exceeds the 10 body bytes.
    EXPECT_GT(lines[0].bytesSent, 10);
    EXPECT_EQ(lines[1].method, QStringLiteral("HEAD"));
    EXPECT_TRUE(lines[1].range.isEmpty());
    EXPECT_EQ(lines[1].connection, lines[0].connection);
    EXPECT_NE(lines[2].connection, lines[0].connection);
    EXPECT_EQ(lines[2].status, 200);
    EXPECT_GT(lines[2].bytesSent, kFileSize);
}

TEST_F(WebRoot, NginxOptionsNoRangesLimitRateAndExtraDirectives)
{
    // --no-ranges makes the server ignore Range and send the whole file with 200, and --limit-rate
    // slows it down. --extra adds a server block directive, here a redirect from /old.
    testsupport::Peer web(QStringLiteral("nginx_harness.py"),
                          {QStringLiteral("--root"), m_dir.path(), QStringLiteral("--no-ranges"),
                           QStringLiteral("--limit-rate"), QString::number(kLimitRate),
                           QStringLiteral("--extra"), QStringLiteral("location = /old { return 302 /f.bin; }")});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();

    const auto start = std::chrono::steady_clock::now();
    const QByteArray ranged = Exchange(web.Port(), Get("/f.bin", "Range: bytes=10-19\r\n"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Status(ranged), 200);
    EXPECT_EQ(Body(ranged), m_content);
    EXPECT_GE(elapsed, kLimitedAtLeast);

    const QByteArray moved = Exchange(web.Port(), Get("/old"));
    EXPECT_EQ(Status(moved), 302);
    EXPECT_TRUE(Header(moved, "Location").endsWith("/f.bin"));
}

TEST_F(WebRoot, TinyproxyWantsCredentialsThenForwards)
{
    testsupport::Peer web(QStringLiteral("nginx_harness.py"), {QStringLiteral("--root"), m_dir.path()});
    testsupport::Peer proxy(QStringLiteral("tinyproxy_harness.py"),
                            {QStringLiteral("--user"), QStringLiteral("u1"), QStringLiteral("--password"), QStringLiteral("p1")});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    ASSERT_TRUE(proxy.IsReady()) << proxy.Error().toStdString();

    // A proxy takes the absolute URL as the request target.
    const QByteArray target = web.Url(QStringLiteral("/f.bin")).toLatin1();
    const QByteArray refused = Exchange(proxy.Port(), Get(target));
    EXPECT_EQ(Status(refused), 407);

    // Basic proxy credentials are the base64 of "user:password".
    const QByteArray auth = "Proxy-Authorization: Basic " + QByteArray("u1:p1").toBase64() + "\r\n";
    const QByteArray forwarded = Exchange(proxy.Port(), Get(target, auth));
    EXPECT_EQ(Status(forwarded), 200);
    EXPECT_EQ(Body(forwarded), m_content);
}

// Four 65536-byte ranges at 131072 bytes a second need 1000 * 4 * 65536 / 131072 = 2000 ms on one
// connection, so at least 1800 ms once the burst is allowed for.
TEST(SampleRun, PapersKeepToTheRateOverEveryRangedRequestOfAKeptAliveConnection)
{
    constexpr int kRate = 131072;
    constexpr int kRequests = 4;
    constexpr int kRange = 65536; // each request alone is under a second's worth
    QTemporaryDir root;
    testsupport::Peer sample(QStringLiteral("sample_run.py"),
                             {QStringLiteral("--run"), root.filePath(QStringLiteral("run")), QStringLiteral("--issue"),
                              QStringLiteral("p:1"), QStringLiteral("--rate"), QString::number(kRate)},
                             std::chrono::milliseconds(120000));
    ASSERT_TRUE(sample.IsReady()) << sample.Error().toStdString();
    const QUrl files(sample.Value(QStringLiteral("files")));
    const QStringList issues = QDir(sample.Value(QStringLiteral("dir")) + QStringLiteral("/www/papers/p")).entryList({QStringLiteral("*.zqn")});
    ASSERT_EQ(issues.size(), 1);
    const QByteArray target = (files.path() + QStringLiteral("p/") + issues[0]).toLatin1();

    QByteArray requests;
    for (int i = 0; i < kRequests; ++i) {
        // e.g. i = 1 gives bytes=65536-131071.
        const QByteArray range = "bytes=" + QByteArray::number(i * kRange) + "-" + QByteArray::number((i + 1) * kRange - 1);
        // Only the last request asks to close, so all four share one connection and the read ends
        // after the fourth reply.
        requests += "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range + "\r\n"
            + (i + 1 == kRequests ? "Connection: close\r\n" : "") + "\r\n";
    }
    const auto start = std::chrono::steady_clock::now();
    const QByteArray replies = Exchange(static_cast<std::uint16_t>(files.port()), requests);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(replies.count("HTTP/1.1 206"), kRequests);
    // Replies include their headers, so the total is at least the sum of the ranges.
    EXPECT_GE(replies.size(), qsizetype(kRequests) * kRange);
    // The connection as a whole keeps to the rate (less the relay's tenth of a second of burst).
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000LL * kRequests * kRange / kRate - 200));
}

TEST(StubServer, RecordsRequestsWithTheirBodies)
{
    testsupport::Peer stub(QStringLiteral("stub_server.py"));
    ASSERT_TRUE(stub.IsReady()) << stub.Error().toStdString();

    // Non-ASCII bytes in the body check that the log keeps the body exactly as received.
    const QByteArray body("name=\xE4\xB8\xAD&x=1");
    const QByteArray reply = Exchange(stub.Port(),
        "POST /echo?a=1 HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(Status(reply), 200);
    EXPECT_EQ(Body(reply), body);
    EXPECT_EQ(Status(Exchange(stub.Port(), Get("/status/503"))), 503);
    EXPECT_EQ(Status(Exchange(stub.Port(), Get("/nowhere"))), 404);

    const auto log = testsupport::ReadRequestLog(stub.Value(QStringLiteral("log")));
    // The 503 and the 404 requests are logged as well.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, QStringLiteral("POST"));
    EXPECT_EQ(log[0].path, QStringLiteral("/echo"));
    EXPECT_EQ(log[0].target, QStringLiteral("/echo?a=1"));
    EXPECT_EQ(log[0].Header(QStringLiteral("content-type")), QStringLiteral("text/plain"));
    EXPECT_EQ(log[0].body, body);
    EXPECT_EQ(log[2].path, QStringLiteral("/nowhere"));
}

TEST(Peer, AFailingPeerFailsTheTestWithItsReason)
{
    bool ready = true;
    QString error;
    const QStringList badRoot{QStringLiteral("--root"), QStringLiteral("/nonexistent/dir")};
    const auto start = [&] {
        testsupport::Peer web(QStringLiteral("nginx_harness.py"), badRoot);
        ready = web.IsReady();
        error = web.Error();
    };
    // Passes only if the failing peer reports a nonfatal failure containing "ended before READY";
    // its error text must also name the script.
    EXPECT_NONFATAL_FAILURE(start(), "ended before READY");
    EXPECT_FALSE(ready);
    EXPECT_TRUE(error.contains(QStringLiteral("nginx_harness.py")));
}

} // namespace
