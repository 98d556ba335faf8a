/*
 * Gives each test a private temporary tree and, before each test, points HOME, XDG_CONFIG_HOME,
 * XDG_DATA_HOME, the QSettings user-scope INI path and the program-folder override into it. The
 * path helpers name where the code under test is expected to put its user, program, profile,
 * shared and autostart files. WriteFile and ReadFile let a test seed those files or inspect them.
 * TearDown only clears the program-folder override.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/DataFolder.h"

// HOME, the XDG folders, the INI files and the program folder of one test, all in a fresh
// temporary folder, so that test programs running side by side never share settings.
class ConfigSandbox : public testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, the test stops here, before any variable is
        // pointed at a folder that does not exist.
        ASSERT_TRUE(m_dir.isValid());
        // The subfolders are made first, so every path redirected below names a folder that
        // already exists.
        for (const char* sub : {"home", "config", "data", "program"})
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QString::fromLatin1(sub))));
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        // Set directly as well as through XDG_CONFIG_HOME, so the QSettings user-scope INI files
        // land in the sandbox whatever path QSettings held before.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ConfigHome());
        // TearDown passes an empty string to undo this.
        port::SetProgramFolderOverride(ProgramFolder());
    }

    void TearDown() override { port::SetProgramFolderOverride({}); }

    QString ConfigHome() const { return m_dir.filePath(QStringLiteral("config")); }
    // Unlike the other folder helpers, this one ends in '/', so ProgramConfFile can append a bare
    // file name to it.
    QString ProgramFolder() const { return m_dir.filePath(QStringLiteral("program")) + u'/'; }
    QString Documents() const { return m_dir.filePath(QStringLiteral("home/Documents")); }
    QString UserConfFile() const
    {
        // This file lives below the data folder, while the profile, shared and autostart files
        // live below the config folder.
        return m_dir.filePath(QStringLiteral("data/Norvale/Lumapost Client/1.0/zqnclient.conf"));
    }
    QString ProgramConfFile() const { return ProgramFolder() + QStringLiteral("zqnclient.conf"); }
    QString ProfileFile() const { return ConfigHome() + QStringLiteral("/Norvale/Lumapost Client.ini"); }
    QString SharedFile() const { return ConfigHome() + QStringLiteral("/Norvale/Lumapost Shared.ini"); }
    QString AutostartFile() const { return ConfigHome() + QStringLiteral("/autostart/ZQNClient.desktop"); }

    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        // Missing parent folders are made first, so a test can seed a file at any depth.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A failed ASSERT in this helper returns only from the helper, not from the calling test.
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        // A missing or unreadable file reads as an empty array, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // On tmpfs when there is one: the settings writes sync every file, which a disk makes slow.
    static QString TempTemplate()
    {
        const QString shm = QStringLiteral("/dev/shm");
        // An empty template makes the member below fall back to the default location of
        // QTemporaryDir.
        return QFileInfo(shm).isWritable() ? shm + QStringLiteral("/zqn-config-XXXXXX") : QString();
    }

    // This is built before SetUp runs and is removed together with the fixture.
    QTemporaryDir m_dir = TempTemplate().isEmpty() ? QTemporaryDir() : QTemporaryDir(TempTemplate());
};
