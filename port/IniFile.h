#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace port {

// A private-profile (INI) file as plain text: "[section]" lines and "key=value" lines, UTF-8.
// Section and key names are matched without regard to case, as the Windows profile functions do;
// names and values are trimmed, a value in double quotes loses them. A file that is not UTF-8
// is read as code page 936 (files written by the Windows program).
class IniFile final {
public:
    // A missing or unreadable file reads as an empty one.
    static IniFile Load(const QString& path);
    static IniFile Parse(const QByteArray& bytes);

    // Section names in file order.
    QStringList Sections() const;
    std::optional<QString> Value(QStringView section, QStringView key) const;
    // A line break in a name or value would make a line of its own: each becomes a blank.
    void SetValue(QStringView section, QStringView key, QStringView value);

    QByteArray Serialize() const;
    // Replaces the file atomically; a Win32 error code (ERROR_SUCCESS when written).
    std::uint32_t Save(const QString& path) const;

private:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> values;
    };
    Section* Find(QStringView section);
    const Section* Find(QStringView section) const;

    std::vector<Section> m_sections;
};

// An exclusive lock between processes (flock on lockPath, created when missing) and between
// the threads of this process, held for the object's life. Not locked when the file cannot be
// opened; the threads of this process are serialised then all the same. The wait for both is
// bounded by timeout: when another process or thread holds the lock longer, nothing is held and
// TimedOut() answers true.
class FileLock final {
public:
    FileLock(const QString& lockPath, std::chrono::milliseconds timeout);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool IsLocked() const { return m_fd >= 0; }
    bool TimedOut() const { return m_timedOut; }

private:
    int m_fd = -1;
    bool m_holdsProcessLock = false;
    bool m_timedOut = false;
};

} // namespace port
