/*
 * Keeps one INI file per publisher, with one section named by the publisher ID, and reads, writes
 * and merges registrations through it. Every read and write first checks the ID with IsUsableId,
 * then takes the shared lock file through TakeLock, and only then touches the file. A writer loads
 * whatever file FindDataFile finds, sets the four keys and saves to the per-user path from
 * PublisherIniWritePath. MigratePublisherIni folds the old single file into these files section by
 * section, and ParseUpdateTime turns update-time text into seconds so migration can compare two
 * registrations.
 */
#include "client/platform/PublisherFiles.h"

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <optional>

#include "client/core/btrace.h"
#include "client/platform/PlatformConst.h"
#include "port/DataFolder.h"
#include "port/IniFile.h"
#include "port/SafePath.h"

namespace {

QString Latin(const char* text)
{
    return QString::fromLatin1(text);
}

QString RelativeName(QStringView publisherId)
{
    // For ID "P1" this is the folder prefix, then "P1", then the extension, as a path relative to
    // a data folder; callers resolve it with FindDataFile or UserDataFile.
    return Latin(PUBL_FOLDER) + publisherId.toString() + Latin(PUBL_FILE_EXTENSION);
}

bool IsUsableId(QStringView publisherId)
{
    if (port::IsSafeFileName(publisherId))
        return true;
    TraceCall(__FILE__, __LINE__, "Publisher ID \"%s\" cannot name a file, refused", publisherId.toString());
    return false;
}

// The lock of every publisher file, beside them.
QString LockPath()
{
    return port::UserDataFile(Latin(PUBL_FOLDER) + Latin(PUBL_LOCK_FILE));
}

// Takes the lock of the publisher files; false, with a trace line, when it stayed busy.
bool TakeLock(std::optional<port::FileLock>& lock, QStringView publisherId, const char* what)
{
    const QString path = LockPath();
    // emplace builds the FileLock inside the caller's optional, waiting up to PUBL_LOCK_TIMEOUT;
    // on success the optional keeps it for the rest of the caller's scope.
    lock.emplace(path, PUBL_LOCK_TIMEOUT);
    if (!lock->TimedOut())
        return true;
    TraceCall(__FILE__, __LINE__, "Publisher file of %s not %s: %s stayed locked", publisherId.toString(),
              QString::fromLatin1(what), path);
    // Emptied on timeout so the caller never keeps a FileLock that did not get the lock.
    lock.reset();
    return false;
}

// A value as a buffer of 260 characters holds it.
QString ValueOf(const port::IniFile& ini, QStringView section, const char* key, const QString& defaultValue = {})
{
    // A missing key gives defaultValue, and the cut to PUBL_VALUE_MAX_CHARS applies to that
    // default as well.
    return ini.Value(section, Latin(key)).value_or(defaultValue).left(PUBL_VALUE_MAX_CHARS);
}

void SetRegistration(port::IniFile& ini, const St_PublisherRegInfo& info)
{
    // All four keys go into the section named by the ID, so each file holds one publisher; the ID
    // key repeats the section name.
    ini.SetValue(info.szPublID, Latin(PUBL_KEY_NAME), info.szPublName);
    ini.SetValue(info.szPublID, Latin(PUBL_KEY_ID), info.szPublID);
    ini.SetValue(info.szPublID, Latin(PUBL_KEY_UPDATE_TIME), info.szUDDIVer);
    ini.SetValue(info.szPublID, Latin(PUBL_KEY_CAPABILITY), info.szPublUDDI);
}

// Writes under the lock the caller holds.
bool WriteRegistration(const St_PublisherRegInfo& info)
{
    const QString path = PublisherIniWritePath(info.szPublID);
    if (path.isEmpty())
        return false;
    // The file is loaded from wherever FindDataFile finds it, which may be beside the program, and
    // saved to the per-user path, so sections and keys beyond the four are carried over.
    port::IniFile ini = port::IniFile::Load(port::FindDataFile(RelativeName(info.szPublID)));
    SetRegistration(ini, info);
    const std::uint32_t error = ini.Save(path);
    if (error != 0)
        TraceCall(__FILE__, __LINE__, "Publisher file %s not written (error %u)", path, error);
    return error == 0;
}

// sscanf("%d"): blanks, a sign and digits; false when there are no digits. Saturates.
bool ReadInt(QStringView text, qsizetype& pos, int& value)
{
    while (pos < text.size() && text[pos].isSpace())
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+'))
        negative = text[pos++] == u'-';
    const qsizetype start = pos;
    long long number = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        // The cap of INT_MAX + 1 keeps the product from overflowing and still lets "-2147483648"
        // reach INT_MIN; "99999999999" stops at the cap and is clamped to INT_MAX below.
        number = std::min<long long>(number * 10 + (text[pos].unicode() - u'0'), static_cast<long long>(INT_MAX) + 1);
        ++pos;
    }
    // A lone sign, or blanks with no digit after them, fail; pos has then already moved past them.
    if (pos == start)
        return false;
    number = negative ? -number : number;
    value = static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
    return true;
}

} // namespace

QString PublisherIniWritePath(QStringView publisherId)
{
    if (!IsUsableId(publisherId))
        return {};
    return port::UserDataFile(RelativeName(publisherId));
}

int MigratePublisherIni()
{
    LockPath(); // creates the folder
    const QString oldPath = port::FindDataFile(Latin(PUBL_OLD_FILE));
    if (oldPath.isEmpty())
        return 1;
    const port::IniFile old = port::IniFile::Load(oldPath);

    // The names that fit a buffer of 1024 characters, each with its terminator, and the final one.
    QStringList sections;
    // Starts at 1 for the list's final terminator; names "A" and "BC" bring it to 1 + 2 + 3 = 6.
    // The first name that pushes it past PUBL_OLD_SECTIONS_BUFFER ends the list, together with
    // every name after it.
    qsizetype used = 1;
    for (const QString& name : old.Sections()) {
        used += name.size() + 1;
        if (used > PUBL_OLD_SECTIONS_BUFFER)
            break;
        sections << name;
    }

    const QString defaultTime = Latin(PUBL_DEFAULT_UPDATE_TIME);
    for (const QString& section : sections) {
        // Each section takes and drops the lock on its own, so other readers and writers can get
        // in between two sections.
        std::optional<port::FileLock> lock;
        if (!IsUsableId(section) || !TakeLock(lock, section, "merged"))
            continue;
        const QString oldTime = ValueOf(old, section, PUBL_KEY_UPDATE_TIME, defaultTime);
        const port::IniFile current = port::IniFile::Load(port::FindDataFile(RelativeName(section)));
        const QString newTime = ValueOf(current, section, PUBL_KEY_UPDATE_TIME, defaultTime);
        // Only a strictly later time in the publisher's own file keeps that file; equal times let
        // the old section win. A missing time on either side falls back to
        // PUBL_DEFAULT_UPDATE_TIME before parsing.
        if (ParseUpdateTime(oldTime) < ParseUpdateTime(newTime))
            continue;
        St_PublisherRegInfo info;
        info.szPublID = section;
        info.szPublName = ValueOf(old, section, PUBL_KEY_NAME);
        info.szUDDIVer = ValueOf(old, section, PUBL_KEY_UPDATE_TIME);
        info.szPublUDDI = ValueOf(old, section, PUBL_KEY_CAPABILITY);
        // The section's own ID key is copied as it stands; the file is named by the section.
        port::IniFile merged = current;
        // Starting from the loaded current file keeps its other sections and keys; SetRegistration
        // sets the four keys, and the next line then replaces the ID key it wrote.
        SetRegistration(merged, info);
        merged.SetValue(section, Latin(PUBL_KEY_ID), ValueOf(old, section, PUBL_KEY_ID));
        const QString path = PublisherIniWritePath(section);
        if (!path.isEmpty())
            merged.Save(path);
    }
    return 1;
}

bool LoadPublisherIni(const QString& publisherId, St_PublisherRegInfo& info)
{
    // Reset first so every false return still hands back the ID with empty texts.
    info = St_PublisherRegInfo{};
    info.szPublID = publisherId;
    if (!IsUsableId(publisherId))
        return false;
    const QString path = port::FindDataFile(RelativeName(publisherId));
    // No file anywhere is not an error: the result is the ID with empty texts, and no lock is
    // taken.
    if (path.isEmpty())
        return true;
    std::optional<port::FileLock> lock;
    if (!TakeLock(lock, publisherId, "read"))
        return false;
    const port::IniFile ini = port::IniFile::Load(path);
    info.szPublName = ValueOf(ini, publisherId, PUBL_KEY_NAME);
    info.szUDDIVer = ValueOf(ini, publisherId, PUBL_KEY_UPDATE_TIME);
    info.szPublUDDI = ValueOf(ini, publisherId, PUBL_KEY_CAPABILITY);
    return true;
}

bool SavePublisherIni(const St_PublisherRegInfo& info)
{
    std::optional<port::FileLock> lock;
    // The ID is checked before the lock, so a refused ID never waits on the lock file.
    if (!IsUsableId(info.szPublID) || !TakeLock(lock, info.szPublID, "written"))
        return false;
    return WriteRegistration(info);
}

std::int64_t ParseUpdateTime(QStringView text)
{
    // year-month-day hour:minute:second; a blank in the format matches any run of blanks.
    static constexpr std::array<char16_t, 5> separators{u'-', u'-', u' ', u':', u':'};
    std::array<int, 6> fields{};
    qsizetype pos = 0;
    // There are six fields and five separators, so after the sixth field i equals
    // separators.size() and the loop stops. A field or separator that does not match stops it
    // early, leaving the later fields at 0.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!ReadInt(text, pos, fields[i]))
            break;
        if (i == separators.size())
            break;
        if (separators[i] == u' ') {
            while (pos < text.size() && text[pos].isSpace())
                ++pos;
        } else if (pos < text.size() && text[pos] == separators[i]) {
            ++pos;
        } else {
            break;
        }
    }
    auto [year, month, day, hour, minute, second] = fields;
    // Example: fields 2021, 2, 30, 25, 0 turn hour 25 into 0 and keep day 30, which mktime then
    // carries into the third month. Text with no digits leaves year 0, which becomes 2000, and
    // month and day 0, which become 1.
    if (year < 1900)
        year = 2000;
    if (month < 1 || month > 12)
        month = 1;
    if (day < 1 || day > 31)
        day = 1;
    if (hour < 0 || hour > 23)
        hour = 0;
    if (minute < 0 || minute > 59)
        minute = 0;
    if (second < 0 || second > 59)
        second = 0;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = 0; // standard time
    // mktime reads the fields as local time and normalises them; a time it cannot represent comes
    // back as -1.
    return static_cast<std::int64_t>(std::mktime(&tm));
}
