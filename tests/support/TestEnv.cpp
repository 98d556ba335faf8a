/*
 * Builds fixture and program paths from the source and build folders fixed at compile time.
 */
#include "tests/support/TestEnv.h"

namespace testsupport {

QString SourceDir() { return QStringLiteral(ZQN_SOURCE_DIR); }
QString BinaryDir() { return QStringLiteral(ZQN_BINARY_DIR); }
QString DataFile(const QString& name) { return SourceDir() + QStringLiteral("/tests/data/") + name; }

} // namespace testsupport
