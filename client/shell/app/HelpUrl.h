#pragma once

#include <functional>

#include <QString>
#include <QUrl>

class QWidget;

// Opens the help: an http or https address, or a local file the desktop may open (never a
// program, script or desktop entry). Anything else, an empty value included, shows
// "未找到帮助文件！". opener stands for QDesktopServices::openUrl (tests).
using UrlOpener = std::function<bool(const QUrl& url)>;
void OpenHelpUrl(const QString& helpUrl, QWidget* parent, const UrlOpener& opener = {});
