#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace port {

// Windows switches start with '/' or '-'. Here "-x" is always a switch; "/x" is a switch only
// when it holds no second '/' and names no existing file, so "/quiet" is a switch and
// "/home/u/a.zqn" a path.
bool IsSwitchArgument(QStringView argument);

// The first argument that is not a switch; empty when there is none. arguments excludes the
// program name.
QString FirstFileArgument(const QStringList& arguments);

} // namespace port
