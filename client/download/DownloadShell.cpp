/*
 * Keeps the installed download shell in one file-level pointer, which stays null until set.
 */
#include "client/download/DownloadShell.h"

namespace {

IDownloadShell* g_pDownloadShell = nullptr;

} // namespace

void SetDownloadShell(IDownloadShell* shell)
{
    g_pDownloadShell = shell;
}

IDownloadShell* GetDownloadShell()
{
    return g_pDownloadShell;
}
