#pragma once

#include <cstdint>

#include <QString>
#include <QStringView>

// The registration of one publisher: the four keys of its publisher file.
struct St_PublisherRegInfo {
    QString szPublID;
    QString szPublName;
    QString szPublUDDI; // address of the capability service
    QString szUDDIVer; // update time, "%d-%d-%d %d:%d:%d"
};

// The publisher files: "Publ/<publisher ID>.ini" in the per-user data folder (read there first,
// then beside the program), one section named by the publisher ID. The four keys of a
// registration are written and read under one lock, so nobody sees half of two registrations.
// A publisher ID that is not a safe file name names no file: it is never read or written.

// Where the publisher file of id is written; empty for an unsafe id.
QString PublisherIniWritePath(QStringView publisherId);

// Merges the old "Publisher.ini" into the publisher files (a section whose update time is not
// earlier than that of the publisher's own file replaces it); 1.
int MigratePublisherIni();
// The registration of publisherId; missing keys or file give the ID and empty texts.
// False (with that result) when the ID is refused, or when the lock of the publisher files stays
// busy for PUBL_LOCK_TIMEOUT (traced).
bool LoadPublisherIni(const QString& publisherId, St_PublisherRegInfo& info);
// Writes the four keys into the file of info.szPublID, atomically; false when refused, when the
// lock stays busy, or not written (the write is then lost, as the caller expects of a profile write).
bool SavePublisherIni(const St_PublisherRegInfo& info);

// An update time as seconds since 1970-01-01 00:00 UTC, the fields read as local standard
// time. Fields that are missing are 0; out-of-range ones are clamped (year below 1900 to
// 2000, month and day to 1, hour, minute and second to 0); a day beyond its month carries
// into the next. A year before 1970 gives the time that far before 1970 (negative).
std::int64_t ParseUpdateTime(QStringView text);
