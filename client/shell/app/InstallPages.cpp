/*
 * Registers the module pages first, then the list pages.
 */
#include "client/shell/app/InstallPages.h"

#include "client/pages/lists/InstallListPages.h"
#include "client/pages/modules/ModulePages.h"

void InstallPages()
{
    InstallModulePages();
    InstallListPages();
}
