#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// One run of gdbus, a bus client none of us wrote.
struct ToolRun {
    int exitCode = -1; // -1 when it crashed or did not end within the wait bound
    QString out;
    QString err;
};

// Runs gdbus with args while this thread keeps serving its Qt events (so a server on this
// thread answers it).
ToolRun Gdbus(const QStringList& args);

} // namespace testsupport
