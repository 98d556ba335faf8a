// labels: core

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/CmdLine.h"

namespace {

TEST(CmdLine, SwitchesAndFilesFollowTheSlashRule)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file in the root is not writable here, so "/x" naming an existing entry uses one that exists.
    const struct {
        QString argument;
        bool isSwitch;
    } cases[] = {
        {QStringLiteral("-x"), true},
        {QStringLiteral("-quiet"), true},
        {QStringLiteral("-"), true},
        {QStringLiteral("-/tmp/a.zqn"), true},            // "-" is always a switch
        {QStringLiteral("/quiet"), true},
        {QStringLiteral("/Embedding"), true},
        {QStringLiteral("/x"), true},
        {QStringLiteral("/tmp"), false},                   // names an existing entry
        {dir.path() + QStringLiteral("/a.zqn"), false},    // a second '/': a path, existing or not
        {QStringLiteral("/home/u/a.zqn"), false},
        {QStringLiteral("a.zqn"), false},
        {QStringLiteral("http://host/a.zqn"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::IsSwitchArgument(c.argument), c.isSwitch) << c.argument.toStdString();
}

TEST(CmdLine, FirstFileArgumentSkipsSwitches)
{
    const struct {
        QStringList arguments;
        QString file;
    } cases[] = {
        {{}, QString()},
        {{QStringLiteral("/quiet")}, QString()},
        {{QStringLiteral("/x"), QStringLiteral("a.zqn")}, QStringLiteral("a.zqn")},
        {{QStringLiteral("-x"), QStringLiteral("a.zqn"), QStringLiteral("b.zqn")}, QStringLiteral("a.zqn")},
        {{QStringLiteral("/home/u/a b.zqn")}, QStringLiteral("/home/u/a b.zqn")},
        {{QStringLiteral("-p"), QStringLiteral("http://host/a.zqn")}, QStringLiteral("http://host/a.zqn")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::FirstFileArgument(c.arguments), c.file) << c.arguments.join(u' ').toStdString();
}

} // namespace
