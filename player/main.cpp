#include <QApplication>
#include <QIcon>

#include "player/PlayerResource.h"
#include "player/ZQNPlayerApp.h"
#include "port/QtTranslation.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The program's end is decided by its host dialog, not by its last window.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(PLAYER_ICON_RESOURCE)));
    port::InstallChineseQtTranslation(application);
    CZQNPlayerApp player;
    player.InitInstance(QApplication::arguments().mid(1));
    return 0;
}
