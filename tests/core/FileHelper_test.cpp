// labels: core
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "client/core/FileHelper.h"
#include "port/Autostart.h"
#include "port/DataFolder.h"
#include "zqn_version.h"

#include <sys/stat.h>

namespace {

// This sentinel is put into each output before a call, so a test can tell an untouched output from
// one set to an empty string.
const QString kUnchanged = QStringLiteral("<unchanged>");

// Creates or empties the file, then sets its permission bits so a test can make it executable or
// not.
void Touch(const QString& path, unsigned mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Each row gives the expected result of the four split calls for one path. kUnchanged means that
// call must return false.
TEST(FileHelper, SplittingAPath)
{
    struct Case {
        QString path;
        QString dir, name, title, ext; // kUnchanged: the call returns false and leaves out as it was
    };
    const QString u = kUnchanged;
    // The rows show the rules. A dot-only name like ".conf" has an extension but no title. A
    // trailing separator leaves no name. Backslashes split like slashes but stay in the directory
    // part. Only the last dot starts the extension. A file at the root keeps "/" as its directory.
    const Case cases[] = {
        {QStringLiteral("/a/b.txt"), QStringLiteral("/a"), QStringLiteral("b.txt"), QStringLiteral("b"), QStringLiteral(".txt")},
        {QStringLiteral("b.txt"), QString(), QStringLiteral("b.txt"), QStringLiteral("b"), QStringLiteral(".txt")},
        {QStringLiteral("/b.txt"), QStringLiteral("/"), QStringLiteral("b.txt"), QStringLiteral("b"), QStringLiteral(".txt")},
        {QStringLiteral("/a.d/b"), QStringLiteral("/a.d"), QStringLiteral("b"), QStringLiteral("b"), QString()},
        {QStringLiteral("/a/b.tar.gz"), QStringLiteral("/a"), QStringLiteral("b.tar.gz"), QStringLiteral("b.tar"), QStringLiteral(".gz")},
        {QStringLiteral("/a/.conf"), QStringLiteral("/a"), QStringLiteral(".conf"), u, QStringLiteral(".conf")},
        {QStringLiteral("/a/b/"), QStringLiteral("/a/b"), u, u, QString()},
        {QStringLiteral("a\\b\\c.xml"), QStringLiteral("a\\b"), QStringLiteral("c.xml"), QStringLiteral("c"), QStringLiteral(".xml")},
        {QString(), QString(), u, u, QString()},
        // A part longer than 255 characters cannot be split.
        {QStringLiteral("/a/") + QString(256, u'n'), u, u, u, u},
        {QStringLiteral("/a/b.") + QString(255, u'e'), u, u, u, u},
    };
    for (const auto& c : cases) {
        const std::string what = c.path.toStdString();
        QString out = kUnchanged;
        // The call must return true exactly when the row expects a value.
        EXPECT_EQ(GetDirPart(c.path, out), c.dir != kUnchanged) << what;
        EXPECT_EQ(out, c.dir) << what;
        out = kUnchanged;
        EXPECT_EQ(GetFileNamePart(c.path, out), c.name != kUnchanged) << what;
        EXPECT_EQ(out, c.name) << what;
        out = kUnchanged;
        EXPECT_EQ(GetFileTitlePart(c.path, out), c.title != kUnchanged) << what;
        EXPECT_EQ(out, c.title) << what;
        out = kUnchanged;
        EXPECT_EQ(GetFileExtPart(c.path, out), c.ext != kUnchanged) << what;
        // GetFileExtPart empties its output when it fails instead of leaving it, so its failing
        // rows expect an empty string.
        EXPECT_EQ(out, c.ext == kUnchanged ? QString() : c.ext) << what;
    }
}

TEST(FileHelper, SplitResultsMustFitTheBuffer)
{
    QString out = kUnchanged;
    // "b.txt" needs 6 characters with its terminator: a buffer of 6 is the whole buffer.
    EXPECT_FALSE(GetFileNamePart(u"/a/b.txt", out, 6));
    EXPECT_EQ(out, kUnchanged);
    EXPECT_TRUE(GetFileNamePart(u"/a/b.txt", out, 7));
    EXPECT_EQ(out, QStringLiteral("b.txt"));

    out = kUnchanged;
    // This follows the same rule as above: a result fits only when it has at most size - 2
    // characters. "bb" has 2, so a buffer of 3 is too small.
    EXPECT_FALSE(GetFileTitlePart(u"/a/bb.txt", out, 3));
    EXPECT_EQ(out, kUnchanged);

    out = kUnchanged;
    // "/abc" has 4 characters, so 6 is too small and 7 is the first size that fits.
    EXPECT_FALSE(GetDirPart(u"/abc/b.txt", out, 6));
    EXPECT_EQ(out, kUnchanged);
    EXPECT_TRUE(GetDirPart(u"/abc/b.txt", out, 7));
    EXPECT_EQ(out, QStringLiteral("/abc"));

    // The extension is cut to size - 1 characters.
    struct Case {
        int size;
        bool ok;
        QString ext;
    };
    // Here a buffer that is too small still gets text. Size 5 holds all of ".txt" but returns
    // false under the same size - 2 rule. Size 4 gets ".tx", and size 1 gets nothing.
    const Case ext[] = {{6, true, QStringLiteral(".txt")}, {5, false, QStringLiteral(".txt")}, {4, false, QStringLiteral(".tx")}, {1, false, QString()}};
    for (const auto& c : ext) {
        EXPECT_EQ(GetFileExtPart(u"/a/b.txt", out, c.size), c.ok) << c.size;
        EXPECT_EQ(out, c.ext) << c.size;
    }
}

TEST(FileHelper, ValidAbsolutePaths)
{
    struct Case {
        QString path;
        bool valid;
    };
    // A valid path starts with a single '/'. Spaces and non-ASCII characters may appear inside a
    // name. These make a path invalid: a name that is only a space, a leading or trailing space,
    // an empty name from doubled separators, doubled backslashes, any of | < > * ? " ', or a tab.
    const Case cases[] = {
        {QStringLiteral("/"), true},
        {QStringLiteral("/home/u/a b/c.zqn"), true},
        {QStringLiteral("/home/u/"), true},
        {QStringLiteral("/home/ a"), true},
        {QStringLiteral("/我的报刊/MyPapers"), true},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("/a|b"), false},
        {QStringLiteral("/a//b"), false},
        {QStringLiteral("//srv/share"), false},
        {QStringLiteral("/a\\\\b"), false},
        {QStringLiteral("/a/ /b"), false},
        {QStringLiteral(" /a"), false},
        {QStringLiteral("/a "), false},
        {QString(), false},
        {QStringLiteral("/a<b"), false},
        {QStringLiteral("/a>b"), false},
        {QStringLiteral("/a*"), false},
        {QStringLiteral("/a?"), false},
        {QStringLiteral("/a\"b"), false},
        {QStringLiteral("/a'b"), false},
        {QStringLiteral("/a\tb"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidAbsolutePath(c.path), c.valid) << c.path.toStdString();
}

TEST(FileHelper, NormalisingPaths)
{
    struct Case {
        QString path;
        QString normal;
    };
    // Backslashes become '/', and "." parts and doubled separators are dropped. A ".." removes the
    // part before it, and is dropped when there is none. A leading "//" and a trailing separator
    // are kept. A final ".." with no separator after it stays as written.
    const Case cases[] = {
        {QStringLiteral("/a/./b/../c"), QStringLiteral("/a/c")},
        {QStringLiteral("\\a\\.\\b"), QStringLiteral("/a/b")},
        {QStringLiteral("/a//b"), QStringLiteral("/a/b")},
        {QStringLiteral("//srv/share/x"), QStringLiteral("//srv/share/x")},
        {QStringLiteral("/a/b/../../../x"), QStringLiteral("/x")},
        {QStringLiteral("/../x"), QStringLiteral("/x")},
        {QStringLiteral("a/../../x"), QStringLiteral("x")},
        {QStringLiteral("./a/"), QStringLiteral("a/")},
        {QStringLiteral("/a/b/.."), QStringLiteral("/a/b/..")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        QString out = kUnchanged;
        EXPECT_TRUE(NormalisePath(c.path, out)) << c.path.toStdString();
        EXPECT_EQ(out, c.normal) << c.path.toStdString();
    }
    QString out = kUnchanged;
    // A result of MAX_PATH characters does not fit, so the call fails and leaves the output
    // untouched.
    EXPECT_FALSE(NormalisePath(QStringLiteral("/") + QString(MAX_PATH - 1, u'a'), out));
    EXPECT_EQ(out, kUnchanged);
}

TEST(FileHelper, BuildingPaths)
{
    struct Case {
        QString base, path;
        bool ok;
        QString full;
    };
    const QString long258 = QStringLiteral("/") + QString(257, u'b');
    // A relative path is joined to the base with one '/'. An absolute path replaces the base.
    // Backslashes become '/', and "." and ".." are kept as written. For length, the 258-character
    // base plus "/c" makes 260 and fails, while 257 plus "/c" makes 259 and passes. A trailing '/'
    // on the base gives the same 260.
    const Case cases[] = {
        {QStringLiteral("/a"), QStringLiteral("b/c.xml"), true, QStringLiteral("/a/b/c.xml")},
        {QStringLiteral("/a/"), QStringLiteral("/x.xml"), true, QStringLiteral("/x.xml")},
        {QStringLiteral("/a"), QStringLiteral("../b"), true, QStringLiteral("/a/../b")},
        {QStringLiteral("/a"), QStringLiteral("./b"), true, QStringLiteral("/a/./b")},
        {QStringLiteral("/a"), QStringLiteral("b\\c.xml"), true, QStringLiteral("/a/b/c.xml")},
        {QString(), QStringLiteral("b"), true, QStringLiteral("b")},
        {long258, QStringLiteral("c"), false, kUnchanged},                     // base + "/" + "c" is 260
        {long258 + u'/', QStringLiteral("c"), false, kUnchanged},
        {long258.left(257), QStringLiteral("c"), true, long258.left(257) + QStringLiteral("/c")},
        {QStringLiteral("/a"), QString(MAX_PATH, u'x'), false, kUnchanged},
        {QStringLiteral("/a"), QStringLiteral("/") + QString(MAX_PATH - 1, u'x'), false, kUnchanged},
    };
    for (const auto& c : cases) {
        QString out = kUnchanged;
        EXPECT_EQ(MakeFullPath(c.base, c.path, out), c.ok) << c.base.toStdString() << " + " << c.path.toStdString();
        EXPECT_EQ(out, c.full) << c.base.toStdString() << " + " << c.path.toStdString();
    }

    QString out;
    // The last part of the first path is replaced by the second name, keeping the folder and its
    // '/'.
    EXPECT_TRUE(MakePathBesideFile(u"/opt/zqn/ZQNClient", u"ZQNLoader", out));
    EXPECT_EQ(out, QStringLiteral("/opt/zqn/ZQNLoader"));
    EXPECT_TRUE(MakePathBesideFile(u"/ZQNClient", u"ZQNLoader", out));
    EXPECT_EQ(out, QStringLiteral("/ZQNLoader"));
    QString inPlace = QStringLiteral("/opt/zqn/ZQNClient");
    EXPECT_TRUE(MakePathBesideFileInPlace(inPlace, u"ZQNLoader"));
    EXPECT_EQ(inPlace, QStringLiteral("/opt/zqn/ZQNLoader"));
    // Both this path and the result have 265 characters, so the call fails and leaves the string
    // as it was.
    inPlace = QStringLiteral("/opt/") + QString(250, u'z') + QStringLiteral("/ZQNClient");
    const QString before = inPlace;
    EXPECT_FALSE(MakePathBesideFileInPlace(inPlace, u"ZQNLoader"));
    EXPECT_EQ(inPlace, before);
}

TEST(FileHelper, FilesAndFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("issue.zqn"));
    Touch(file);
    const QString folder = dir.path();
    const QString missing = dir.filePath(QStringLiteral("missing"));

    // FileExists accepts folders too. IsExistingFile and IsFileReadable accept only files.
    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(FileExists(folder));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_FALSE(FileExists(u""));
    EXPECT_TRUE(IsExistingFile(file));
    EXPECT_FALSE(IsExistingFile(folder));
    EXPECT_FALSE(IsExistingFile(missing));
    EXPECT_FALSE(IsExistingFile(u""));
    EXPECT_TRUE(IsFileReadable(file));
    EXPECT_FALSE(IsFileReadable(folder));
    EXPECT_FALSE(IsFileReadable(missing));

    // Every missing level is created; a second call finds them.
    const QString tree = dir.filePath(QStringLiteral("t/u/./v/"));
    // A "." inside the path and a trailing '/' are both accepted.
    EXPECT_TRUE(CreateDirectoryTree(tree));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("t/u/v"))).isDir());
    EXPECT_TRUE(CreateDirectoryTree(tree));
    // Backslashes separate levels here as well.
    EXPECT_TRUE(CreateDirectoryTree(dir.filePath(QStringLiteral("t\\w"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("t/w"))).isDir());
    // A file in the way of a level, or in place of the folder itself.
    EXPECT_FALSE(CreateDirectoryTree(file + QStringLiteral("/sub")));
    EXPECT_FALSE(CreateDirectoryTree(file));
    EXPECT_FALSE(CreateDirectoryTree(u""));
}

TEST(FileHelper, AppDataSubDirIsCreatedBelowTheUserDataFolder)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // GetAppDataSubDir builds its folder below the one this variable names, as the expected path
    // below shows.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));

    QString out = kUnchanged;
    // The result is the data folder joined to the sub folder as written, keeping its trailing '/'.
    EXPECT_TRUE(GetAppDataSubDir(out, u"/Norvale/Lumapost Client/1.0/"));
    EXPECT_EQ(out, data.path() + QStringLiteral("/Norvale/Lumapost Client/1.0/"));
    EXPECT_TRUE(QFileInfo(out).isDir());
    // A folder that already exists also counts as success.
    EXPECT_TRUE(GetAppDataSubDir(out, u"/Norvale/Lumapost Client/1.0/"));

    // Without a prompt the failure goes to the trace log; the output stays as it was.
    Touch(data.filePath(QStringLiteral("Blocked")));
    out = kUnchanged;
    // The file named Blocked stands where a folder level is needed, so the tree cannot be made.
    EXPECT_FALSE(GetAppDataSubDir(out, u"/Blocked/x/"));
    EXPECT_FALSE(GetAppDataSubDir(out, QStringLiteral("/") + QString(MAX_PATH, u'l')));
    EXPECT_EQ(out, kUnchanged);

    // With the client's prompt installed, each failure reaches it with the folder.
    static QStringList prompted;
    prompted.clear();
    // The lambda records into a static list, which it can reach without capturing anything.
    SetCreateDirFailedPrompt([](const QString& folder) { prompted << folder; });
    EXPECT_FALSE(GetAppDataSubDir(out, u"/Blocked/x/"));
    EXPECT_TRUE(GetAppDataSubDir(out, u"/Norvale/Lumapost Client/1.0/"));
    // The prompt is removed again, so later tests run without it.
    SetCreateDirFailedPrompt(nullptr);
    // Only the failing call prompted, and only once, with the full folder path and its trailing
    // '/'.
    EXPECT_EQ(prompted, QStringList{data.path() + QStringLiteral("/Blocked/x/")});
}

TEST(FileHelper, VersionAndAutoRun)
{
    QString name;
    QString version;
    EXPECT_TRUE(GetClientVersionInfo(name, version));
    EXPECT_EQ(name, QStringLiteral("Lumapost Client"));
    // Adding 0 keeps the expression valid, with the value 0, if the tweak macro is defined as
    // empty.
    EXPECT_EQ(version, QStringLiteral("%1.%2.%3.%4").arg(ZQN_VERSION_MAJOR).arg(ZQN_VERSION_MINOR).arg(ZQN_VERSION_PATCH).arg(ZQN_VERSION_TWEAK + 0));
    // GetModuleDir is the folder of port::ProgramPath with a trailing '/'.
    EXPECT_EQ(GetModuleDir(), QFileInfo(port::ProgramPath()).absolutePath() + u'/');

    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // A fresh config folder means autostart starts out disabled.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    EXPECT_FALSE(IsAutoRunEnabled());
    // Enabling and disabling both return 1, and disabling when already disabled still returns 1.
    EXPECT_EQ(SetAutoRun(true), 1);
    EXPECT_TRUE(IsAutoRunEnabled());
    // The autostart entry names the running program.
    EXPECT_EQ(port::ReadAutostartProgram(), port::ProgramPath());
    EXPECT_EQ(SetAutoRun(false), 1);
    EXPECT_FALSE(IsAutoRunEnabled());
    EXPECT_EQ(SetAutoRun(false), 1);
}

TEST(FileHelper, ReaderProgramIsFoundOnPath)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // PATH is cut down to one folder, so only the files made here can be found. It is put back at
    // the end.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));

    QString out = kUnchanged;
    Touch(bin.filePath(QStringLiteral("OrvZuzaro")), 0644); // not executable: not a program
    EXPECT_FALSE(GetZuzaroExePath(out));
    EXPECT_EQ(out, kUnchanged);
    // With only the second name executable, the lookup returns that file.
    Touch(bin.filePath(QStringLiteral("Zuzaro")), 0755);
    EXPECT_TRUE(GetZuzaroExePath(out));
    EXPECT_EQ(out, bin.filePath(QStringLiteral("Zuzaro")));
    ::chmod(QFile::encodeName(bin.filePath(QStringLiteral("OrvZuzaro"))).constData(), 0755);
    // Once the first file is executable too, the answer switches to it: that name comes first when
    // both are programs.
    EXPECT_TRUE(GetZuzaroExePath(out));
    EXPECT_EQ(out, bin.filePath(QStringLiteral("OrvZuzaro")));

    qputenv("PATH", savedPath);
}

// Stands in for the string table. It has entries for ids 101 and 102 and returns an empty string
// for any other id.
QString TestTable(std::uint32_t id)
{
    switch (id) {
    case 101:
        return QStringLiteral("%s 共 %d 份");
    case 102:
        return QStringLiteral("无参数");
    default:
        return {};
    }
}

TEST(FileHelper, FormattedStringsFromTheStringTable)
{
    QString out = QStringLiteral("old");
    LoadFormattedString(out, 101, u"我的报刊", 12);
    EXPECT_EQ(out, QString()); // no table installed

    SetStringTableLookup(TestTable);
    LoadFormattedString(out, 101, u"我的报刊", 12);
    EXPECT_EQ(out, QStringLiteral("我的报刊 共 12 份"));
    // Arguments are filled in once, so "%d%s" inside a string argument is copied as text, not
    // formatted again.
    LoadFormattedString(out, 101, u"%d%s", 1);
    EXPECT_EQ(out, QStringLiteral("%d%s 共 1 份"));
    // An entry with no format fields needs no arguments.
    LoadFormattedString(out, 102);
    EXPECT_EQ(out, QStringLiteral("无参数"));
    // An unknown id gives an empty string, even when arguments are passed.
    LoadFormattedString(out, 999, 1);
    EXPECT_EQ(out, QString());
    // The lookup is removed so that later tests do not see this table.
    SetStringTableLookup(nullptr);
}

} // namespace
