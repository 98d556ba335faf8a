#pragma once

#include <QString>
#include <QStringView>

#include "port/Format.h"

#include <array>
#include <cstdint>

// Path buffers of the system: 259 characters and a terminator.
inline constexpr int MAX_PATH = 260;
// A part of a split path (folder, name, extension): 255 characters and a terminator.
inline constexpr int MAX_PATH_PART = 256;

inline constexpr char CLIENT_PRODUCT_NAME[] = "Lumapost Client";
inline constexpr char CLIENT_VERSION_FORMAT[] = "%d.%d.%d.%d";
// The argument the autostart entry adds after the program path.
inline constexpr char AUTORUN_ARGUMENTS[] = "/quiet";
// Reader programs of the product family, newest first.
inline constexpr char ZUZARO_EXE_NAME[] = "OrvZuzaro";
inline constexpr char ZUZARO_OLD_EXE_NAME[] = "Zuzaro";
// GetAppDataSubDir's message box.
inline constexpr char CREATE_DIR_FAILED_TEXT[] = "创建目录失败";
inline constexpr char CREATE_DIR_FAILED_CAPTION[] = "错误";

// Every "size" below is the buffer size of the original, terminator included: a result of
// size - 1 characters or more does not fit. Paths use '/' (a '\' counts as a separator too).

// Folder of the running program file, with its trailing '/'.
QString GetModuleDir();
// The path exists, as a file or as a folder.
bool FileExists(QStringView path);
// Not empty, exists and is not a folder.
bool IsExistingFile(QStringView path);
// The file can be opened for reading; it is closed again at once.
bool IsFileReadable(QStringView path);

// Name and extension; false (out unchanged) when empty or when it does not fit.
bool GetFileNamePart(QStringView path, QString& out, int size = MAX_PATH);
// Name without its extension; false as for GetFileNamePart.
bool GetFileTitlePart(QStringView path, QString& out, int size = MAX_PATH);
// Extension with its dot; true when shorter than size - 1, otherwise its first size - 1 characters and false.
bool GetFileExtPart(QStringView path, QString& out, int size = MAX_PATH);
// Folder without one trailing separator (the root stays "/"); empty for a bare name;
// false (out unchanged) when it does not fit.
bool GetDirPart(QStringView path, QString& out, int size = MAX_PATH);

// A well-formed absolute path: starts with '/', no empty or blank-only component, none of < > * ? | " ' tab.
bool IsValidAbsolutePath(QStringView path);
// '\' turned into '/', "." and ".." components resolved; ".." never climbs above the root.
bool NormalisePath(QStringView path, QString& out, int size = MAX_PATH);
// base joined with path (path as it is when absolute); false when it does not fit.
bool MakeFullPath(QStringView base, QStringView path, QString& out, int size = MAX_PATH);
bool MakePathBesideFile(QStringView filePath, QStringView relativePath, QString& out, int size = MAX_PATH);
bool MakePathBesideFileInPlace(QString& path, QStringView relativePath, int size = MAX_PATH);
// True when the folder exists at the end; every missing level is created.
bool CreateDirectoryTree(QStringView folder);
// A file that could not be written, for the user: "<path>: <the system's reason>", the reason
// found by trying its folder, a new file beside it and the file itself (the path alone when
// nothing stands in the way now).
QString DescribeWriteFailure(QStringView path);
// The per-user data folder ($XDG_DATA_HOME) followed by subPath (beginning with '/'), created
// when missing; false after telling the user (the prompt below, or the trace log without one).
bool GetAppDataSubDir(QString& out, QStringView subPath);
// How GetAppDataSubDir tells the user of a folder it cannot create (the client's message box),
// installed once at start-up; this layer shows no window of its own.
using CreateDirFailedPrompt = void (*)(const QString& folder);
void SetCreateDirFailedPrompt(CreateDirFailedPrompt prompt);

// "Lumapost Client" and the program version as "%d.%d.%d.%d".
bool GetClientVersionInfo(QString& name, QString& version);
// The autostart entry of the client exists and can be read.
bool IsAutoRunEnabled();
// Writes (on) or removes (off) the autostart entry; 1 when done, 0 when it could not be done.
int SetAutoRun(bool on);
// Full path of the reader program found on PATH ("OrvZuzaro", then "Zuzaro"); false when neither.
bool GetZuzaroExePath(QString& out);

// The string table: a lookup from a resource id to its text (empty when the id has none),
// installed once at start-up by the resources module.
using StringTableLookup = QString (*)(std::uint32_t id);
void SetStringTableLookup(StringTableLookup lookup);
QString LoadTableString(std::uint32_t id);

// The string with that id used as a printf-style format for the arguments; empty when the id
// has no string.
template <typename... Args>
void LoadFormattedString(QString& out, std::uint32_t id, const Args&... args)
{
    const QString format = LoadTableString(id);
    if (format.isEmpty()) {
        out.clear();
        return;
    }
    const std::array<port::FormatArg, sizeof...(Args)> list{port::FormatArg(args)...};
    out = port::FormatV(format, list);
}
