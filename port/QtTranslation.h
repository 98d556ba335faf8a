#pragma once

class QCoreApplication;

namespace port {

// Loads Qt's own zh_CN translations (its widgets' and its web engine's) into the application,
// whatever the locale, so standard buttons read 确定/取消. False when the widgets' one is not
// installed (the English texts stay).
bool InstallChineseQtTranslation(QCoreApplication& application);

} // namespace port
