#pragma once

class QCoreApplication;

namespace port {

// Loads Qt's own zh_CN translation into the application, so standard buttons read 确定/取消.
// False when it is not installed (the English texts stay).
bool InstallChineseQtTranslation(QCoreApplication& application);

} // namespace port
