#include "client/shell/app/InstallPages.h"

void InstallPages()
{
    // The page folders install their makers here (InstallModulePages, InstallListPages); until
    // then the main window goes on without those pages.
}
