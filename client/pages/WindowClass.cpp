/*
 * Tags top-level widgets with a class name in a dynamic property, and finds them again by scanning
 * the application's top-level widgets.
 */
#include "client/pages/WindowClass.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char kClassProperty[] = "zqnWindowClass";

} // namespace

void SetWindowClass(QWidget* window, const char* className)
{
    window->setProperty(kClassProperty, QString::fromLatin1(className));
}

QWidget* FindVisibleWindow(const char* className)
{
    const QString name = QString::fromLatin1(className);
    // Returns the first visible match in topLevelWidgets order; hidden windows of that class are
    // skipped.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->property(kClassProperty).toString() == name)
            return w;
    }
    return nullptr;
}
