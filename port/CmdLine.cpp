/*
 * Separates switch arguments from file arguments: "-x" is always a switch, while "/x" is a switch
 * only when it holds no second '/' and names no existing file.
 */
#include "port/CmdLine.h"

#include <QFileInfo>

namespace port {

bool IsSwitchArgument(QStringView argument)
{
    if (argument.startsWith(u'-'))
        return true;
    if (!argument.startsWith(u'/'))
        return false;
    return !argument.mid(1).contains(u'/') && !QFileInfo::exists(argument.toString());
}

QString FirstFileArgument(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (!IsSwitchArgument(argument))
            return argument;
    }
    return {};
}

} // namespace port
