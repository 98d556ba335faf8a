#pragma once

#include <QString>

namespace testsupport {

// Folders of the source tree and the build, for fixtures and peers.
QString SourceDir();
QString BinaryDir();
QString DataFile(const QString& name); // tests/data/<name>

} // namespace testsupport
