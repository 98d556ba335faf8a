#include "client/pages/DialogUnits.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>

QSize DialogUnitsToPixels(QSize units, const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width of the 52 Latin letters, rounded, and the line height.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = metrics.height();
    return {(units.width() * baseX + 2) / 4, (units.height() * baseY + 4) / 8};
}

QSize DialogUnitsToPixels(QSize units)
{
    return DialogUnitsToPixels(units, QApplication::font());
}
