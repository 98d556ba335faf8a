// labels: core tsan
// Publisher information (capability documents) and the publisher files.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/core/btrace.h"
#include "client/platform/AuthexClient.h"
#include "client/platform/PlatformConst.h"
#include "client/platform/PublisherFiles.h"
#include "client/platform/PublisherInfo.h"
#include "tests/core/ConfigSandbox.h"

namespace {

// Tests the publisher registration files and capability parsing. CPublisherInfo turns a capability
// reply into a table of service URLs and names, or follows a newAddress reply to a new capability
// URL. SavePublisherIni and LoadPublisherIni round-trip one INI file per publisher under the
// sandbox's user data folder, and MigratePublisherIni merges an older Publisher.ini from the
// program folder into those files. ParseUpdateTime turns update-time text into comparable seconds.
// Readers and writers share a lock file in the Publ folder, which the concurrency and lock tests
// work on directly. U turns UTF-8 literals into QString so non-ASCII expectations compare exactly.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

class PublisherFilesTest : public ConfigSandbox {
protected:
    // Publisher files live below this per-user data folder inside the sandbox's temporary m_dir,
    // so a name such as "Publ/P1.ini" gives the exact path the code under test writes.
    QString UserFile(const QString& name) const
    {
        return m_dir.filePath(QStringLiteral("data/Norvale/Lumapost Client/1.0/")) + name;
    }
};

// Covers the parser's cases in one document: a URL without a scheme, an upper-case scheme, a
// service without a Name, an empty element, and a second downloadService that must replace the
// first.
constexpr char kServices[] = "<capability><publisherName>报社</publisherName><dateTime>2008-5-1 8:0:0</dateTime>"
                             "<loginService><URL>host/login</URL><Name>LoginService</Name></loginService>"
                             "<downloadService><URL>HTTP://Host/dl</URL><Name>DL</Name></downloadService>"
                             "<registerService><URL>https://h/r</URL></registerService>"
                             "<emptyService/>"
                             "<downloadService><URL>http://second/dl</URL><Name>DL2</Name></downloadService>"
                             "</capability>";

TEST_F(PublisherFilesTest, CapabilityDocumentFillsTheServiceTable)
{
    CPublisherInfo info(QStringLiteral("P1"));
    // A fresh info has not been loaded yet, so callers know they must fetch first.
    EXPECT_EQ(info.GetStatus(), PUBINFO_STATUS_NOT_LOADED);
    ASSERT_EQ(info.ParseCapability(U(kServices), {}), PUBINFO_STATUS_OK);
    struct Row {
        const char* key;
        const char* url;
        const char* name;
    };
    for (const Row& row : std::vector<Row>{
             {"loginService", "http://host/login", "LoginService"},
             {"downloadService", "http://second/dl", "DL2"}, // the last of a name wins
             {"registerService", "https://h/r", ""},
             {"emptyService", "http://", ""},
             {"publisherName", "报社", ""},
             {"dateTime", "2008-5-1 8:0:0", ""},
             {"unknownService", "", ""},
         }) {
        EXPECT_EQ(info.GetServiceUrl(U(row.key)), U(row.url)) << row.key;
        EXPECT_EQ(info.GetServiceName(U(row.key)), U(row.name)) << row.key;
    }
    EXPECT_EQ(info.GetDateTime(), U("2008-5-1 8:0:0"));

    // An empty list counts as no document: the next request fetches again.
    EXPECT_EQ(info.ParseCapability(U("<capability/>"), {}), PUBINFO_STATUS_NOT_LOADED);
    // The empty document also cleared the previous table.
    EXPECT_TRUE(info.GetServiceUrl(U("loginService")).isEmpty());
}

TEST_F(PublisherFilesTest, OnlyAServiceListReplacesTheTable)
{
    CPublisherInfo info(QStringLiteral("P1"));
    ASSERT_EQ(info.ParseCapability(U(kServices), {}), PUBINFO_STATUS_OK);
    // A reply that does not parse keeps the table but asks for a new fetch.
    EXPECT_EQ(info.ParseCapability(U("<capability><loginService>"), {}), PUBINFO_STATUS_NOT_LOADED);
    EXPECT_EQ(info.GetServiceUrl(U("loginService")), U("http://host/login"));
    // Neither form: no services.
    EXPECT_EQ(info.ParseCapability(U("<services/>"), {}), PUBINFO_STATUS_NO_CAPABILITY);
    EXPECT_TRUE(info.GetServiceUrl(U("loginService")).isEmpty());
    // A newAddress without a URL is treated the same as an unknown root.
    EXPECT_EQ(info.ParseCapability(U("<newAddress><updateTime>1</updateTime></newAddress>"), {}),
              PUBINFO_STATUS_NO_CAPABILITY);
}

TEST_F(PublisherFilesTest, ANewAddressIsStoredOnlyFromTheOwnAddress)
{
    ASSERT_TRUE(SavePublisherIni({QStringLiteral("P1"), U("Name"), U("http://old/cap"), U("2008-1-1 0:0:0")}));
    const QString moved = U("<newAddress><URL>http://new/cap</URL><updateTime>2009-2-2 2:2:2</updateTime></newAddress>");

    CPublisherInfo info(QStringLiteral("P1"));
    info.ParseCapability(U(kServices), {});
    // A move fetched from any other address is reported OK but ignored: the capability URL and the
    // service table both stay.
    EXPECT_EQ(info.ParseCapability(moved, U("http://player/cap")), PUBINFO_STATUS_OK);
    EXPECT_EQ(info.GetCapabilityUrl(), U("http://old/cap"));
    EXPECT_EQ(info.GetServiceUrl(U("loginService")), U("http://host/login"));

    // Only from the stored address does the move count. The URL switches, the table is emptied,
    // and NOT_LOADED asks for a fetch from the new place.
    EXPECT_EQ(info.ParseCapability(moved, U("http://old/cap")), PUBINFO_STATUS_NOT_LOADED);
    EXPECT_EQ(info.GetCapabilityUrl(), U("http://new/cap"));
    EXPECT_TRUE(info.GetServiceUrl(U("loginService")).isEmpty());
    St_PublisherRegInfo stored;
    // The move is also written to the INI: the new URL and update time replace the old ones, and
    // the name is kept.
    ASSERT_TRUE(LoadPublisherIni(QStringLiteral("P1"), stored));
    EXPECT_EQ(stored.szPublUDDI, U("http://new/cap"));
    EXPECT_EQ(stored.szUDDIVer, U("2009-2-2 2:2:2"));
    EXPECT_EQ(stored.szPublName, U("Name"));

    // Reload reads the stored registration again and drops back to NOT_LOADED, keeping the moved
    // URL.
    info.Reload(QStringLiteral("P1"));
    EXPECT_EQ(info.GetStatus(), PUBINFO_STATUS_NOT_LOADED);
    EXPECT_EQ(info.GetCapabilityUrl(), U("http://new/cap"));
}

TEST_F(PublisherFilesTest, RegistrationsMakeARoundTripAsPlainIniText)
{
    St_PublisherRegInfo missing;
    // A publisher with no file still loads successfully, with only the ID filled in.
    ASSERT_TRUE(LoadPublisherIni(QStringLiteral("None"), missing));
    EXPECT_EQ(missing.szPublID, U("None"));
    EXPECT_TRUE(missing.szPublName.isEmpty() && missing.szPublUDDI.isEmpty() && missing.szUDDIVer.isEmpty());

    const St_PublisherRegInfo reg{QStringLiteral("P1"), U("人民 日报"), U("http://h/cap?a=1&b=2"), U("2008-1-2 3:4:5")};
    ASSERT_TRUE(SavePublisherIni(reg));
    // The exact file text: one section named by the ID, keys in a fixed order, and values written
    // raw, including spaces, "&" and "?".
    EXPECT_EQ(ReadFile(UserFile(QStringLiteral("Publ/P1.ini"))),
              QByteArray("[P1]\nPublisherName=人民 日报\nPublisherID=P1\nUpdateTime=2008-1-2 3:4:5\n"
                         "QueryCapabilityService=http://h/cap?a=1&b=2\n"));
    St_PublisherRegInfo read;
    ASSERT_TRUE(LoadPublisherIni(QStringLiteral("P1"), read));
    EXPECT_EQ(read.szPublName, reg.szPublName);
    EXPECT_EQ(read.szPublUDDI, reg.szPublUDDI);
    EXPECT_EQ(read.szUDDIVer, reg.szUDDIVer);

    // A value from a server cannot add a key of its own; values are cut at 259 characters.
    const St_PublisherRegInfo hostile{QStringLiteral("P2"), U("x\nQueryCapabilityService=http://evil/"),
                                      QString(300, u'a'), {}};
    ASSERT_TRUE(SavePublisherIni(hostile));
    ASSERT_TRUE(LoadPublisherIni(QStringLiteral("P2"), read));
    // The 300-character URL is cut to PUBL_VALUE_MAX_CHARS.
    EXPECT_EQ(read.szPublUDDI, QString(PUBL_VALUE_MAX_CHARS, u'a'));
    // The newline became a space, so the name stays on one line and no second
    // QueryCapabilityService key appears.
    EXPECT_EQ(read.szPublName, U("x QueryCapabilityService=http://evil/"));
}

TEST_F(PublisherFilesTest, UnsafePublisherIdsNameNoFile)
{
    // Empty IDs, dot segments, path separators of either kind and newlines are each refused by
    // save, load and PublisherIniWritePath.
    for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "x\ny"}) {
        EXPECT_FALSE(SavePublisherIni({U(id), U("n"), U("http://h/"), {}})) << id;
        St_PublisherRegInfo info;
        EXPECT_FALSE(LoadPublisherIni(U(id), info)) << id;
        EXPECT_TRUE(PublisherIniWritePath(U(id)).isEmpty()) << id;
    }
    // "../x" would have resolved to x.ini one level above Publ, and "a/b" to Publ/a; neither may
    // exist.
    EXPECT_FALSE(QFile::exists(UserFile(QStringLiteral("x.ini"))));
    EXPECT_FALSE(QFile::exists(UserFile(QStringLiteral("Publ/a"))));
}

TEST_F(PublisherFilesTest, TheOldPublisherFileIsMergedWhenItIsNotOlder)
{
    // Five sections cover each merge case. Newer (2009) is newer than the own file, Older (2007)
    // is older, Same has an equal time, Fresh has no own file and no UpdateTime, and the last
    // section has an unsafe ID. The Fresh name is in the legacy encoding noted beside it.
    WriteFile(ProgramFolder() + QStringLiteral("Publisher.ini"),
              QByteArray("[Newer]\nPublisherName=Old newer\nPublisherID=Newer\nUpdateTime=2009-1-1 0:0:0\n"
                         "QueryCapabilityService=http://old/newer\n"
                         "[Older]\nPublisherName=Old older\nPublisherID=Older\nUpdateTime=2007-1-1 0:0:0\n"
                         "QueryCapabilityService=http://old/older\n"
                         "[Same]\nPublisherName=Old same\nPublisherID=Same\nUpdateTime=2008-1-1 0:0:0\n"
                         "QueryCapabilityService=http://old/same\n"
                         "[Fresh]\nPublisherName=\xB1\xA8\xC9\xE7\nPublisherID=Fresh\n" // code page 936
                         "[../evil]\nPublisherName=x\n"));
    // Each of the first three IDs gets an own file dated 2008-1-1, which is the time the old
    // entries are compared against.
    for (const char* id : {"Newer", "Older", "Same"})
        ASSERT_TRUE(SavePublisherIni({U(id), U("Own"), U("http://own/"), U("2008-1-1 0:0:0")}));

    EXPECT_EQ(MigratePublisherIni(), 1);
    struct Row {
        const char* id;
        const char* name;
    };
    // A newer or equal old entry replaces the own one ("not older"), an older one is skipped, and
    // Fresh is created from the old file alone.
    for (const Row& row : std::vector<Row>{{"Newer", "Old newer"}, {"Older", "Own"}, {"Same", "Old same"}, {"Fresh", "报社"}}) {
        St_PublisherRegInfo info;
        ASSERT_TRUE(LoadPublisherIni(U(row.id), info));
        EXPECT_EQ(info.szPublName, U(row.name)) << row.id;
    }
    // The old file is left in place after the merge.
    EXPECT_TRUE(QFile::exists(ProgramFolder() + QStringLiteral("Publisher.ini")));
    // The unsafe section is written nowhere.
    EXPECT_FALSE(QFile::exists(UserFile(QStringLiteral("evil.ini"))));
}

TEST_F(PublisherFilesTest, ConcurrentWritersNeverTearARegistration)
{
    // Four writers each save 40 times, and every save tags all three fields with the writer's
    // number.
    constexpr int kWriters = 4;
    constexpr int kRounds = 40;
    std::atomic<bool> torn{false};
    std::atomic<int> writersLeft{kWriters};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w, &writersLeft] {
            const QString n = QString::number(w);
            for (int i = 0; i < kRounds; ++i)
                SavePublisherIni({QStringLiteral("P1"), U("name") + n, U("http://h/") + n, U("2008-1-1 0:0:") + n});
            --writersLeft;
        });
    }
    // The reader keeps loading until every writer has finished.
    threads.emplace_back([&] {
        while (writersLeft > 0) {
            St_PublisherRegInfo info;
            LoadPublisherIni(QStringLiteral("P1"), info);
            // An empty name means nothing was read yet, or the load failed.
            if (info.szPublName.isEmpty())
                continue;
            // Strips the "name" prefix to get the writer number. The URL and the time must carry
            // the same number, or the load mixed two saves.
            const QString n = info.szPublName.mid(4);
            if (info.szPublUDDI != U("http://h/") + n || info.szUDDIVer != U("2008-1-1 0:0:") + n)
                torn = true;
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(torn);
    // No P1.ini.tmp is left behind once all writers are done.
    EXPECT_FALSE(QFile::exists(UserFile(QStringLiteral("Publ/P1.ini.tmp"))));
}

TEST_F(PublisherFilesTest, ALockHeldElsewhereFailsReadAndWriteWithATraceLineInsteadOfWaiting)
{
    ASSERT_TRUE(SavePublisherIni({QStringLiteral("P1"), U("Name"), U("http://h/cap"), U("2008-1-1 0:0:0")}));
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    // Collects the trace lines that the failed read and write must leave.
    CreateSysLog(logDir.filePath(QStringLiteral("files.log")), TRACELVL_ALL);

    // flock belongs to an open file: this one holds the lock as another process would.
    const int held = ::open(QFile::encodeName(UserFile(QStringLiteral("Publ/.lock"))).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A non-blocking exclusive lock that stays held until the close below.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Each on a thread of its own, attached to the log as the client's threads are, one after the
    // other: the log drops a line that comes while another thread writes.
    constexpr auto kHangGuard = std::chrono::seconds(60);
    bool ended = true;
    // ended becomes false for good once any task misses its bound.
    const auto waited = [&ended, kHangGuard](auto& task) {
        ended = ended && task.wait_for(kHangGuard) == std::future_status::ready;
    };
    auto reading = std::async(std::launch::async, [] {
        // Attaches this thread to the trace log, as the client's threads are, so its line gets
        // recorded.
        const CTraceThread traced;
        St_PublisherRegInfo info;
        const bool read = LoadPublisherIni(QStringLiteral("P1"), info);
        return std::make_pair(read, info);
    });
    waited(reading);
    auto writing = std::async(std::launch::async, [] {
        const CTraceThread traced;
        return SavePublisherIni({QStringLiteral("P1"), U("Other"), U("http://other/cap"), U("2009-1-1 0:0:0")});
    });
    waited(writing);
    // A comparison never takes a registration it cannot read for a missing one.
    auto comparing = std::async(std::launch::async, [] {
        // The unreachable address and the held lock make the comparison fail. It must return
        // false, not treat the unreadable file as a missing registration.
        return ComparePublisherService({QStringLiteral("P1"), U("Other"), U("http://127.0.0.1:1/cap"), U("x")}, {});
    });
    waited(comparing);
    ::close(held); // a wait without bound ends here
    ASSERT_TRUE(ended) << "a busy lock stalled the read or the write";
    // The read failed and left the struct empty, not half filled.
    const auto [read, info] = reading.get();
    EXPECT_FALSE(read);
    EXPECT_TRUE(info.szPublUDDI.isEmpty());
    EXPECT_FALSE(writing.get());
    EXPECT_FALSE(comparing.get()) << "nothing saved, nothing to report";
    ReleaseSysLog();

    // The log was created as files.log, but its lines are read from files.lg0.
    QFile log(logDir.filePath(QStringLiteral("files.lg0")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray contents = log.readAll();
    EXPECT_TRUE(contents.contains("Publisher file of P1 not read")) << contents.toStdString();
    EXPECT_TRUE(contents.contains("Publisher file of P1 not written")) << contents.toStdString();

    // Free again: the stored registration is the one written before.
    St_PublisherRegInfo stored;
    // With the lock free, the file still holds the registration saved before, so the failed write
    // changed nothing.
    ASSERT_TRUE(LoadPublisherIni(QStringLiteral("P1"), stored));
    EXPECT_EQ(stored.szPublUDDI, U("http://h/cap"));
}

TEST(ParseUpdateTime, ClampsAndCarriesAsTheTableSays)
{
    struct Case {
        const char* text;
        const char* same;
    };
    // Out-of-range fields clamp to their lowest value (month 13 to 1, hour 25 to 0), while a day
    // past the month's end carries over (Feb 30 to Mar 1). Unparsable or empty text, a zero year
    // or a year before 1900 becomes year 2000. Missing fields default to 1 or 0, extra spaces are
    // allowed, and a too-large year clamps to 2147483647.
    const std::vector<Case> cases = {
        {"2008-13-45 25:61:61", "2008-1-1 0:0:0"},
        {"2008-2-30 10:0:0", "2008-3-1 10:0:0"},
        {"0-0-0 0:0:0", "2000-1-1 0:0:0"},
        {"not a date", "2000-1-1 0:0:0"},
        {"", "2000-1-1 0:0:0"},
        {"2008-5", "2008-5-1 0:0:0"},
        {"2008-5-1   8:30", "2008-5-1 8:30:0"},
        {"1899-6-6 6:6:6", "2000-6-6 6:6:6"},
        {"99999999999-1-1 0:0:0", "2147483647-1-1 0:0:0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseUpdateTime(U(c.text)), ParseUpdateTime(U(c.same))) << c.text;
    // The result counts seconds: one day apart gives 86400.
    EXPECT_EQ(ParseUpdateTime(U("2008-1-2 0:0:0")) - ParseUpdateTime(U("2008-1-1 0:0:0")), 86400);
    // Years before 1970 still order correctly against later ones.
    EXPECT_LT(ParseUpdateTime(U("1950-1-1 0:0:0")), ParseUpdateTime(U("1970-1-2 0:0:0")));
    EXPECT_LT(ParseUpdateTime(U("2008-1-1 0:0:0")), ParseUpdateTime(U("2008-1-1 0:0:1")));
}

} // namespace
