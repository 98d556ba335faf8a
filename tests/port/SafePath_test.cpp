// labels: core
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/SafePath.h"

namespace {

TEST(SafePath, FileNamesFromOutsideText)
{
    struct Case {
        QString name;
        bool safe;
    };
    // Expected here: "." and ".." are refused while "..." and ".hidden" pass. The limit is 255
    // bytes in UTF-8, so 86 three-byte characters (258 bytes) fail. A lone surrogate, control
    // characters (including DEL and U+0085), leading or trailing spaces, and invisible or
    // direction-changing characters all make a name unsafe.
    const Case cases[] = {
        {QStringLiteral("Publ-0001"), true},
        {QStringLiteral("我的报刊 2026.zqn"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..."), true},
        {QString(255, u'a'), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("a\nb"), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a\x7f"), false},
        {QStringLiteral("a") + QChar(0x85), false},
        {QStringLiteral("a") + QChar(0), false},
        {QString(256, u'a'), false},
        {QString(86, u'报'), false}, // 258 bytes on disk
        {QString(QChar(0xDC00)), false},
        {QStringLiteral("a b.zqn"), true},
        {QStringLiteral(" a.zqn"), false},
        {QStringLiteral("a.zqn "), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("paper") + QChar(0x202E) + QStringLiteral("nqz.exe"), false}, // right-to-left override
        {QStringLiteral("a") + QChar(0x200B) + QStringLiteral("b"), false},          // zero-width space
        {QStringLiteral("a") + QChar(0xFEFF), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::IsSafeFileName(c.name), c.safe) << c.name.toStdString();

    // A trailing slash on the folder is not doubled.
    EXPECT_EQ(port::JoinSafe(u"/data/Publ", u"x.ini"), QStringLiteral("/data/Publ/x.ini"));
    EXPECT_EQ(port::JoinSafe(u"/data/Publ/", u"x.ini"), QStringLiteral("/data/Publ/x.ini"));
    // A name that fails IsSafeFileName gives no path at all.
    EXPECT_EQ(port::JoinSafe(u"/data/Publ", u".."), std::nullopt);
}

TEST(SafePath, PathsStayInsideTheirFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    const QString folder = root + QStringLiteral("/papers");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/papers2")));
    // "out" points above the folder and "in" points to a subfolder inside it. "dangling" points to
    // nothing and "loop" points to itself.
    ASSERT_TRUE(QFile::link(root, folder + QStringLiteral("/out")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/sub"), folder + QStringLiteral("/in")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), folder + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/loop"), folder + QStringLiteral("/loop")));
    // A folder reached through a symlink is the same folder.
    ASSERT_TRUE(QFile::link(folder, root + QStringLiteral("/alias")));

    struct Case {
        QString path;
        bool inside;
    };
    // Expected here: paths are judged after "." and ".." steps and symlinks are resolved. A
    // not-yet-existing tail still counts as inside. A sibling whose name merely starts the same
    // ("papers2") counts as outside. Dangling or looping links and an empty path count as outside.
    const Case cases[] = {
        {folder, true},
        {folder + QStringLiteral("/"), true},
        {folder + QStringLiteral("/new/file.zqn"), true},
        {folder + QStringLiteral("/sub/../x"), true},
        {folder + QStringLiteral("/./sub/./x"), true},
        {folder + QStringLiteral("/in/x"), true},
        {root + QStringLiteral("/alias/x"), true},
        {folder + QStringLiteral("/.."), false},
        {folder + QStringLiteral("/../papers2/x"), false},
        {root + QStringLiteral("/papers2"), false},
        {folder + QStringLiteral("/out/x"), false},
        {folder + QStringLiteral("/sub/../../x"), false},
        {folder + QStringLiteral("/missing/../../x"), false},
        {folder + QStringLiteral("/dangling"), false},
        {folder + QStringLiteral("/loop/x"), false},
        {QStringLiteral("/etc/passwd"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::IsPathInside(folder, c.path), c.inside) << c.path.toStdString();
    EXPECT_TRUE(port::IsPathInside(root + QStringLiteral("/alias"), folder + QStringLiteral("/x")));
    // The root folder contains every absolute path.
    EXPECT_TRUE(port::IsPathInside(u"/", u"/etc/passwd"));
}

} // namespace
