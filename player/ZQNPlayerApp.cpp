/*
 * Starts the program by building the hidden host dialog from paths beside the executable, giving
 * it the first file argument, and running it until the player ends.
 */
#include "player/ZQNPlayerApp.h"

#include "player/PlayerResource.h"
#include "player/ZQNPlayerDlg.h"
#include "port/CmdLine.h"
#include "port/DataFolder.h"
#include "port/Plugin.h"

bool CZQNPlayerApp::InitInstance(const QStringList& arguments)
{
    const QString folder = port::ProgramFolder();
    CZQNPlayerDlg dialog({port::ProgramPath(), folder + QLatin1String(PLAYER_ICON_FILE_NAME),
                          folder + QLatin1String(port::PLUGIN_FOLDER_NAME)});
    // Switches are ignored.
    dialog.SetFile(port::FirstFileArgument(arguments));
    dialog.DoModalHidden();
    return false;
}
