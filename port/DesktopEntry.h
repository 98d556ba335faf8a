#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace port {

// Quotes one argument of an Exec key: inside double quotes, with '"', '`', '$' and '\' escaped
// by a backslash and '%' written as "%%". The result is the argument as Exec sees it, before
// the string-level escaping of EscapeDesktopString.
QString QuoteExecArgument(QStringView argument);
// The string-level escaping of a desktop entry value: '\' as "\\", newline, tab and CR as
// "\n", "\t", "\r", a leading space as "\s".
QString EscapeDesktopString(QStringView value);
QString UnescapeDesktopString(QStringView value);

// Builds the value of an Exec key (string-level escaped): the program, quoted when it holds a
// reserved character (a plain path stays bare, "%" written as "%%"), followed by extraArguments
// as they stand (e.g. "/quiet" or "%f").
QString MakeExecValue(QStringView program, QStringView extraArguments);
// Splits an Exec value (as stored in the file) into its arguments, "%%" read as "%".
// nullopt when the quoting is broken or it holds no program.
std::optional<QStringList> ParseExecValue(QStringView execValue);

// Reads the value of a key of the [Desktop Entry] group of a file as stored (still escaped).
std::optional<QString> ReadDesktopEntryKey(const QString& filePath, QStringView key);

} // namespace port
