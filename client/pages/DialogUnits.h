#pragma once

// Dialog units of a template to pixels, from the dialog font's average character size.

#include <QSize>

class QFont;

QSize DialogUnitsToPixels(QSize units, const QFont& font);
// With the application's dialog font.
QSize DialogUnitsToPixels(QSize units);
