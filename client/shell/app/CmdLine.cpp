/*
 * Parses the client's command line. Parse strips the switch prefix from each argument and passes
 * it to ParseParam. ParseParam checks the program's own switch table first, then the framework
 * switches the client uses. The results are the flag word, the embedding and automation flags, the
 * register action and the first plain argument. StartsHidden combines the quiet flag with the two
 * modes.
 */
#include "client/shell/app/CmdLine.h"

#include "client/shell/app/VXClientDefs.h"
#include "port/CmdLine.h"

namespace {

struct St_SwitchEntry {
    const char* name;
    int value;
};

// Ended by an entry whose value is 0.
constexpr St_SwitchEntry kSwitches[] = {
    {SWITCH_QUIET, static_cast<int>(CMDLINE_FLAG_QUIET)},
    {"", 0},
};

bool Is(const QString& param, const char* name)
{
    // A switch matches in any letter case.
    return param.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

} // namespace

int FindCmdLineSwitch(const QString& param)
{
    for (const St_SwitchEntry& entry : kSwitches) {
        if (entry.value == 0)
            break;
        if (Is(param, entry.name))
            return entry.value;
    }
    return 0;
}

void CVXClientCmdLine::Parse(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool bSwitch = port::IsSwitchArgument(argument);
        // bLast is true only for the final argument; ParseParam ignores it.
        ParseParam(bSwitch ? argument.mid(1) : argument, bSwitch, i + 1 == arguments.size());
    }
}

void CVXClientCmdLine::ParseParam(const QString& param, bool bSwitch, bool /*bLast*/)
{
    if (bSwitch && FindCmdLineSwitch(param) == static_cast<int>(CMDLINE_FLAG_QUIET)) {
        m_nFlags |= CMDLINE_FLAG_QUIET;
        return;
    }
    // The framework's standard parser.
    if (!bSwitch) {
        // Only the first plain argument is kept; later ones are dropped.
        if (m_strFileName.isEmpty())
            m_strFileName = param;
        return;
    }
    // An unknown switch changes nothing. Register and Unregister accept two spellings each, and of
    // conflicting action switches the later one wins.
    if (Is(param, SWITCH_EMBEDDING))
        m_bRunEmbedded = true;
    else if (Is(param, SWITCH_AUTOMATION))
        m_bRunAutomated = true;
    else if (Is(param, SWITCH_REGSERVER) || Is(param, SWITCH_REGISTER))
        m_nAction = Action::Register;
    else if (Is(param, SWITCH_UNREGSERVER) || Is(param, SWITCH_UNREGISTER))
        m_nAction = Action::Unregister;
}

bool CVXClientCmdLine::StartsHidden() const
{
    return (m_nFlags & CMDLINE_FLAG_QUIET) != 0 || m_bRunEmbedded || m_bRunAutomated;
}
