#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>
#include <QStringView>

// Paths of the local paper library, over the paper folder (the setting MyPaperPath).
//
// "localFile" texts: a text beginning with "/" is absolute (stored so by the client for a
// file outside the paper folder); any other text is relative to the paper folder, stored
// without a leading separator and with "/" (a text written elsewhere with "\" separators,
// even one beginning with "\", is relative too). A failed join gives an empty path, which
// names no file.

// The paper folder of the configuration (empty without one).
QString LibraryPaperFolder();

// The paper folder joined with name (a 260-character buffer).
QString MakeLibraryPath(QStringView name);
QString MakeLibraryPath(QStringView paperFolder, QStringView name);
// The part of fullPath below the paper folder, without a leading separator; fullPath itself
// when it does not lie below the paper folder.
QString MakeLibraryRelative(QStringView fullPath);
QString MakeLibraryRelative(QStringView paperFolder, QStringView fullPath);
// An absolute text unchanged; a relative one joined to the paper folder (a 520-character
// buffer) and kept inside it: a text that climbs out of the folder gives an empty path.
QString MakeLibraryAbsolute(QStringView path);
QString MakeLibraryAbsolute(QStringView paperFolder, QStringView path);

// A paper name made into exactly one folder name directly inside the paper folder: separators,
// drive colons and characters a folder name may not hold become "_", and so do the names "."
// and ".."; an empty name becomes "_". A plain name is kept as it is.
QString MakePaperFolderName(const QString& paperName);

// The extensions of CopyFileExtName: runs up to ";" taken as they stand, every ";" and " "
// after a run skipped. Tokens longer than 255 characters are cut to 255.
QStringList SplitCopyFileExtNames(QStringView setting);
// The companion extensions of the configuration.
QStringList LibraryCompanionExtensions();

// A local time as the library writes it ("%Y-%m-%d %H:%M:%S").
QString FormatLibraryTime(std::int64_t secondsSinceEpoch);
