#pragma once

#include <QStringList>

// The player program: opens one issue file or URL in the player control.
class CZQNPlayerApp final {
public:
    // The program's start; arguments exclude the program name. Returns FALSE: the program
    // ends when it returns.
    bool InitInstance(const QStringList& arguments);
};
