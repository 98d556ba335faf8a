#pragma once

#include <QRect>
#include <QSize>

class QFont;

namespace port {

// Dialog template units in pixels for the dialog's font, as Windows maps them: x * baseX / 4
// and y * baseY / 8, rounded, where baseX is the average width of the 52 Latin letters and
// baseY the font's height. Needs a QGuiApplication.
QSize DialogUnitsToPixels(QSize units, const QFont& font);
QRect DialogUnitsToPixels(QRect units, const QFont& font);

} // namespace port
