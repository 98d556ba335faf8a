#pragma once

#include <QString>

// The trace log's files: "<program>.lg0" and its generations ".lg1" ... beside the given path.
namespace syslog_detail {

// Moves the generations up (the oldest goes), takes the first free name and opens it mode
// 0600 with an exclusive lock that marks a running log; writes the header. Returns the
// descriptor (-1 when the file cannot be opened); chosen names the file.
int OpenLogFile(const QString& strLogPath, QString& chosen);

} // namespace syslog_detail
