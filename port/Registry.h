#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

namespace port {

// HKEY_CURRENT_USER\Software\<kRegistryCompany>\... lives in INI files of QSettings::UserScope:
// one file per key directly below the company ("Lumapost Client", "Lumapost Shared"),
// deeper keys as groups ("1.0/LoginInfo/<publisher ID>"). HKEY_LOCAL_MACHINE: SystemScope, read only.
inline constexpr char kRegistryCompany[] = "Norvale";
// User files are kept private to the user.

enum class RegistryScope { CurrentUser, LocalMachine };

// One registry key below Software\Norvale, e.g. "Lumapost Shared\Path" or "Lumapost Client/1.0".
// Values keep their types: strings, DWORDs (stored as decimal text) and binary (@ByteArray).
// Reads never create anything. Changes are held until Flush() or the key's destruction, so a
// batch of values costs one file write; the file is created and left mode 0600.
class RegistryKey final {
public:
    explicit RegistryKey(QStringView keyPath, RegistryScope scope = RegistryScope::CurrentUser);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // False when the key path is empty or malformed.
    bool IsValid() const { return m_settings != nullptr; }
    // Full path of the backing file.
    QString FileName() const;

    bool HasValue(QStringView name) const;
    // A string value (a DWORD reads as its decimal text); nullopt when missing or binary.
    std::optional<QString> ReadString(QStringView name) const;
    // A DWORD value; nullopt when missing or not a 32-bit number.
    std::optional<std::uint32_t> ReadDword(QStringView name) const;
    // A binary value; nullopt when missing or not binary.
    std::optional<QByteArray> ReadBinary(QStringView name) const;

    // Writes fail (false) for a machine-wide key or a malformed name; Flush() tells whether
    // the file could be written.
    bool WriteString(QStringView name, QStringView value);
    bool WriteDword(QStringView name, std::uint32_t value);
    bool WriteBinary(QStringView name, const QByteArray& value);
    // True when the value is gone afterwards (also when it never existed).
    bool DeleteValue(QStringView name);
    // Removes the key with its values and subkeys.
    bool DeleteKey();
    // Writes the held changes to the file; true when there were none or they were written.
    bool Flush();

private:
    bool BeginChange();

    RegistryScope m_scope = RegistryScope::CurrentUser;
    std::unique_ptr<QSettings> m_settings;
    bool m_dirty = false;
};

// The application profile of the framework: profileKey is the key below the company
// ("Lumapost Client/1.0"), section a subkey of it ("" = the key itself). Each write is flushed.
QString GetProfileString(QStringView profileKey, QStringView section, QStringView entry, QStringView defaultValue = {});
int GetProfileInt(QStringView profileKey, QStringView section, QStringView entry, int defaultValue);
std::optional<QByteArray> GetProfileBinary(QStringView profileKey, QStringView section, QStringView entry);
bool WriteProfileString(QStringView profileKey, QStringView section, QStringView entry, QStringView value);
bool WriteProfileInt(QStringView profileKey, QStringView section, QStringView entry, int value);
bool WriteProfileBinary(QStringView profileKey, QStringView section, QStringView entry, const QByteArray& value);
bool DeleteProfileValue(QStringView profileKey, QStringView section, QStringView entry);

} // namespace port
