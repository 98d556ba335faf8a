#pragma once

#include <QString>
#include <QStringList>

// The value of the first entry of the program's own switch table ("Quiet" = 1) whose name
// equals param without regard to case; 0 when none does.
int FindCmdLineSwitch(const QString& param);

// The command line of the client: the own flag word (bit 0 "Quiet") and the framework's
// switches the program uses. A file name is accepted and ignored.
class CVXClientCmdLine final {
public:
    enum class Action { Normal, Register, Unregister };

    // arguments without the program name.
    void Parse(const QStringList& arguments);
    // One parameter: param is the text after "/" or "-" when bSwitch is set.
    void ParseParam(const QString& param, bool bSwitch, bool bLast);

    unsigned m_nFlags = 0;
    bool m_bRunEmbedded = false;
    bool m_bRunAutomated = false;
    Action m_nAction = Action::Normal;
    QString m_strFileName;

    // The window starts hidden in the notification area.
    bool StartsHidden() const;
};
