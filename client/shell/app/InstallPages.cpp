#include "client/shell/app/InstallPages.h"

#include "client/pages/lists/InstallListPages.h"

void InstallPages()
{
    InstallListPages();
}
