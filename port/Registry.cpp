/*
 * Maps registry-style keys onto QSettings INI files. The first part of a key path names the file
 * and the rest becomes a QSettings group, so each value name is a plain key in that group. Reads
 * go straight to QSettings. Writes pass through BeginChange, which refuses machine-wide keys and
 * creates the file with a private mode before the first change; Flush then syncs, chmods and
 * reports the status. The profile functions each open a short-lived RegistryKey for profileKey
 * joined with section, and their writes flush at once.
 */
#include "port/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "port/PosixFile.h"
#include "port/SafePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace port {

namespace {

constexpr int kDecimal = 10;

// Both separators count and empty parts drop out: `A\B//C` gives A, B and C.
QStringList SplitKeyPath(QStringView keyPath)
{
    QString path = keyPath.toString();
    path.replace(u'\\', u'/');
    return path.split(u'/', Qt::SkipEmptyParts);
}

// A value name must not open a group of its own.
bool IsValueName(QStringView name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\');
}

// An empty section means the profile key itself; "P/1.0" with "S" gives "P/1.0/S".
QString JoinKey(QStringView profileKey, QStringView section)
{
    return section.isEmpty() ? profileKey.toString() : profileKey.toString() + u'/' + section.toString();
}

// Creates the user's file private before QSettings first writes it (its atomic save keeps the mode).
void PrepareFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = NativePath(path);
    // O_CREAT without O_TRUNC leaves the contents of an existing file alone; the mode only applies
    // when the file is created here.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0)
        ::close(fd);
}

void RestrictFile(const QString& path)
{
    // Runs after each sync, so a file created earlier with a wider mode is narrowed too.
    if (!path.isEmpty())
        ::chmod(NativePath(path).constData(), kPrivateFileMode);
}

} // namespace

RegistryKey::RegistryKey(QStringView keyPath, RegistryScope scope) : m_scope(scope)
{
    const QStringList parts = SplitKeyPath(keyPath);
    // The first part becomes a file name, so it must be a single safe name; otherwise the key
    // stays invalid and every read and write fails.
    if (parts.isEmpty() || !IsSafeFileName(parts.front()))
        return;
    const auto qtScope = scope == RegistryScope::CurrentUser ? QSettings::UserScope : QSettings::SystemScope;
    m_settings = std::make_unique<QSettings>(QSettings::IniFormat, qtScope, QString::fromLatin1(kRegistryCompany), parts.front());
    // The user's key never shows machine-wide values.
    m_settings->setFallbacksEnabled(false);
    if (parts.size() > 1)
        m_settings->beginGroup(parts.mid(1).join(u'/'));
}

RegistryKey::~RegistryKey()
{
    Flush();
}

QString RegistryKey::FileName() const
{
    return m_settings ? m_settings->fileName() : QString();
}

bool RegistryKey::HasValue(QStringView name) const
{
    // A name with a separator would reach into a subgroup, so it is treated as absent.
    return m_settings && IsValueName(name) && m_settings->contains(name.toString());
}

std::optional<QString> RegistryKey::ReadString(QStringView name) const
{
    if (!HasValue(name))
        return std::nullopt;
    const QVariant value = m_settings->value(name.toString());
    if (value.typeId() == QMetaType::QByteArray)
        return std::nullopt;
    // A stored text with an unquoted comma reads back from the INI file as a list; joining with
    // ',' gives "a,b" again.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

std::optional<std::uint32_t> RegistryKey::ReadDword(QStringView name) const
{
    const auto text = ReadString(name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // Only plain base-10 text within 32 bits counts: "4294967296" exceeds the maximum and yields
    // nullopt.
    const qulonglong number = text->toULongLong(&ok, kDecimal);
    if (!ok || number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

std::optional<QByteArray> RegistryKey::ReadBinary(QStringView name) const
{
    if (!HasValue(name))
        return std::nullopt;
    const QVariant value = m_settings->value(name.toString());
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

bool RegistryKey::WriteString(QStringView name, QStringView value)
{
    if (!IsValueName(name) || !BeginChange())
        return false;
    m_settings->setValue(name.toString(), value.toString());
    return true;
}

bool RegistryKey::WriteDword(QStringView name, std::uint32_t value)
{
    if (!IsValueName(name) || !BeginChange())
        return false;
    m_settings->setValue(name.toString(), QString::number(value));
    return true;
}

bool RegistryKey::WriteBinary(QStringView name, const QByteArray& value)
{
    if (!IsValueName(name) || !BeginChange())
        return false;
    m_settings->setValue(name.toString(), value);
    return true;
}

bool RegistryKey::DeleteValue(QStringView name)
{
    if (!m_settings || m_scope != RegistryScope::CurrentUser || !IsValueName(name))
        return false;
    // Nothing to delete still succeeds, without marking the key dirty.
    if (!m_settings->contains(name.toString()))
        return true;
    BeginChange();
    m_settings->remove(name.toString());
    return true;
}

bool RegistryKey::DeleteKey()
{
    if (!BeginChange())
        return false;
    // An empty key removes every value and subgroup of the current group.
    m_settings->remove(QString());
    return true;
}

bool RegistryKey::BeginChange()
{
    if (!m_settings || m_scope != RegistryScope::CurrentUser)
        return false;
    // The file exists private before QSettings may write it (also on its own, from the event loop).
    if (!m_dirty)
        PrepareFile(m_settings->fileName());
    m_dirty = true;
    return true;
}

bool RegistryKey::Flush()
{
    if (!m_dirty)
        return true;
    // Cleared before sync, so a failed write is reported once and not retried by the destructor.
    m_dirty = false;
    m_settings->sync();
    RestrictFile(m_settings->fileName());
    return m_settings->status() == QSettings::NoError;
}

QString GetProfileString(QStringView profileKey, QStringView section, QStringView entry, QStringView defaultValue)
{
    const RegistryKey key(JoinKey(profileKey, section));
    return key.ReadString(entry).value_or(defaultValue.toString());
}

int GetProfileInt(QStringView profileKey, QStringView section, QStringView entry, int defaultValue)
{
    const RegistryKey key(JoinKey(profileKey, section));
    const auto value = key.ReadDword(entry);
    // A negative int written by WriteProfileInt round-trips: -1 is stored as 4294967295, which
    // casts back to -1.
    return value ? static_cast<int>(*value) : defaultValue;
}

std::optional<QByteArray> GetProfileBinary(QStringView profileKey, QStringView section, QStringView entry)
{
    const RegistryKey key(JoinKey(profileKey, section));
    return key.ReadBinary(entry);
}

bool WriteProfileString(QStringView profileKey, QStringView section, QStringView entry, QStringView value)
{
    RegistryKey key(JoinKey(profileKey, section));
    return key.WriteString(entry, value) && key.Flush();
}

bool WriteProfileInt(QStringView profileKey, QStringView section, QStringView entry, int value)
{
    RegistryKey key(JoinKey(profileKey, section));
    return key.WriteDword(entry, static_cast<std::uint32_t>(value)) && key.Flush();
}

bool WriteProfileBinary(QStringView profileKey, QStringView section, QStringView entry, const QByteArray& value)
{
    RegistryKey key(JoinKey(profileKey, section));
    return key.WriteBinary(entry, value) && key.Flush();
}

bool DeleteProfileValue(QStringView profileKey, QStringView section, QStringView entry)
{
    RegistryKey key(JoinKey(profileKey, section));
    return key.DeleteValue(entry) && key.Flush();
}

} // namespace port
