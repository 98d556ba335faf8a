// labels: core
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/AtomicFile.h"
#include "port/HResult.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Each test gets its own temporary folder. The helpers read, write and stat files in it, so tests
// can check content, permission bits and leftover files.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads as "<missing>". No test writes that text, so a
        // missing file fails the comparison instead of matching empty content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void Write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    static unsigned Mode(const QString& path)
    {
        struct stat st {};
        // Only the permission bits (07777) are kept, so file-type bits never enter the comparison.
        // A failed stat gives 0.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // Everything in the folder: a leftover temporary file shows here.
    QStringList Entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }
    // The folder is deleted with its content when the fixture ends, so nothing carries over
    // between tests.
    QTemporaryDir dir;
};

TEST_F(AtomicFileTest, ReplacesTheFileAndSetsOrKeepsItsMode)
{
    const QString conf = Path("zqnclient.conf");
    // With kPrivateFileMode a new file gets 0600. The later write passes no mode and must keep the
    // 0640 set by hand, so an existing file's mode carries over to its replacement.
    EXPECT_EQ(port::WriteFileAtomic(conf, "first", port::kPrivateFileMode), ERROR_SUCCESS);
    EXPECT_EQ(Read(conf), "first");
    EXPECT_EQ(Mode(conf), 0600u);

    ::chmod(QFile::encodeName(conf).constData(), 0640);
    EXPECT_EQ(port::WriteFileAtomic(conf, "second"), ERROR_SUCCESS);
    EXPECT_EQ(Read(conf), "second");
    EXPECT_EQ(Mode(conf), 0640u);
    // Only the target is listed, so no temporary file was left beside it after a successful write.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("zqnclient.conf")});
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporary)
{
    const QString conf = Path("TaskInfo.xml");
    Write(conf, "<good/>");

    // Nothing happens before Commit, and an abandoned file is dropped.
    {
        port::AtomicFile file(conf);
        ASSERT_EQ(file.Open(), ERROR_SUCCESS);
        // Open creates the temporary file at once, apart from the target. Writes go there while
        // the target keeps its old content.
        EXPECT_TRUE(QFile::exists(file.TempPath()));
        EXPECT_EQ(file.Write(QByteArray("<half")), ERROR_SUCCESS);
        EXPECT_EQ(Read(conf), "<good/>");
    }
    // Leaving the scope without Commit deletes the temporary file and leaves the target as it was.
    EXPECT_EQ(Read(conf), "<good/>");
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("TaskInfo.xml")});

    // A write that runs out of room: the file size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::uint32_t error = port::WriteFileAtomic(conf, "<much longer than four bytes/>");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // A write over the size limit maps to ERROR_DISK_FULL. The old content and the folder listing
    // show that the partial temporary file was removed.
    EXPECT_EQ(error, ERROR_DISK_FULL);
    EXPECT_EQ(Read(conf), "<good/>");
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("TaskInfo.xml")});

    // A folder where the file should be: the rename fails, the folder and its content stay.
    const QString folder = Path("Publ");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/keep")));
    // A non-empty folder cannot be replaced by a file. The test only requires a result other than
    // success.
    EXPECT_NE(port::WriteFileAtomic(folder, "x"), ERROR_SUCCESS);
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/keep")).isDir());
    EXPECT_EQ(Entries(), (QStringList{QStringLiteral("Publ"), QStringLiteral("TaskInfo.xml")}));

    // A file where a folder is expected.
    EXPECT_EQ(port::WriteFileAtomic(conf + QStringLiteral("/inner.xml"), "x"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Read(conf), "<good/>");
    EXPECT_EQ(port::WriteFileAtomic(Path("missing/inner.xml"), "x"), ERROR_FILE_NOT_FOUND);
}

TEST_F(AtomicFileTest, MoveNeverReplacesAnExistingFile)
{
    const QString from = Path("a.~fx");
    const QString to = Path("a.zqn");
    Write(from, "new");
    Write(to, "old");
    // While the target exists, the move is refused with ERROR_ALREADY_EXISTS and both files keep
    // their content. Once the target is removed, the same move succeeds and the source is gone.
    EXPECT_EQ(port::MoveFileNoReplace(from, to), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read(from), "new");
    EXPECT_EQ(Read(to), "old");

    ASSERT_TRUE(QFile::remove(to));
    EXPECT_EQ(port::MoveFileNoReplace(from, to), ERROR_SUCCESS);
    EXPECT_FALSE(QFile::exists(from));
    EXPECT_EQ(Read(to), "new");

    // A missing source and a missing target folder both give ERROR_FILE_NOT_FOUND, and the failed
    // move leaves the source in place.
    EXPECT_EQ(port::MoveFileNoReplace(Path("gone"), Path("b")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(port::MoveFileNoReplace(to, Path("no/such/folder/a.zqn")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(to), "new");

    ASSERT_TRUE(QDir().mkpath(Path("folder1")));
    ASSERT_TRUE(QDir().mkpath(Path("folder2")));
    // Folders follow the same rule: an existing folder as the target is refused, and a new name
    // succeeds.
    EXPECT_EQ(port::MoveFileNoReplace(Path("folder1"), Path("folder2")), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(port::MoveFileNoReplace(Path("folder1"), Path("folder3")), ERROR_SUCCESS);
}

TEST_F(AtomicFileTest, MoveAcrossFileSystemsCopiesThenDeletes)
{
    // On Linux /dev/shm is normally a separate tmpfs. The test is skipped when both folders report
    // the same st_dev, because then no cross-device move would be exercised.
    QTemporaryDir other(QStringLiteral("/dev/shm/zqn-move-XXXXXX"));
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move to";

    const QString from = Path("issue.zqn");
    // A large file with mode 0640 checks that both the full content and the permission bits
    // survive a copy-based move.
    Write(from, QByteArray(200000, 'z'));
    ::chmod(QFile::encodeName(from).constData(), 0640);
    const QString to = other.filePath(QStringLiteral("issue.zqn"));
    Write(to, "old");
    // The no-replace rule holds across file systems too: the existing target is kept and the
    // source is not deleted.
    EXPECT_EQ(port::MoveFileNoReplace(from, to), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read(to), "old");
    EXPECT_TRUE(QFile::exists(from));

    ASSERT_TRUE(QFile::remove(to));
    EXPECT_EQ(port::MoveFileNoReplace(from, to), ERROR_SUCCESS);
    EXPECT_FALSE(QFile::exists(from));
    EXPECT_EQ(Read(to), QByteArray(200000, 'z'));
    EXPECT_EQ(Mode(to), 0640u);

    ASSERT_TRUE(QDir().mkpath(Path("folder")));
    // A folder is not copied across file systems. The move gives ERROR_NOT_SAME_DEVICE and leaves
    // the source folder in place.
    EXPECT_EQ(port::MoveFileNoReplace(Path("folder"), other.filePath(QStringLiteral("folder"))), ERROR_NOT_SAME_DEVICE);
    EXPECT_TRUE(QFileInfo(Path("folder")).isDir());
}

} // namespace
