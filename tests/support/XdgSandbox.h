#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// HOME and the XDG folders of one test in a fresh temporary folder, so that test programs running
// side by side never share them; the system's XDG folders are left out, so every answer of a
// desktop tool comes from what the test wrote.
class XdgSandbox final {
public:
    XdgSandbox()
    {
        for (const char* sub : {"home", "config", "data", "none"})
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(sub)));
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("none"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("none"))));
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport
