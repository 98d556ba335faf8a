/*
 * Converts dialog template units to pixels: BaseUnitsOf measures the font anew on each call, and
 * Scale turns each coordinate into pixels against that base with rounding.
 */
#include "port/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace port {

namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kLetterCount = 52;
constexpr int kUnitsPerBaseX = 4;
constexpr int kUnitsPerBaseY = 8;

struct BaseUnits {
    int x;
    int y;
};

BaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QLatin1String(kLetters));
    // The 52-letter width is divided by 26, then +1 and halved, which rounds the average letter
    // width: a width of 364 gives 364/26 = 14, then (14 + 1) / 2 = 7.
    return {(width / (kLetterCount / 2) + 1) / 2, metrics.height()};
}

int Scale(int units, int base, int per)
{
    // MulDiv rounding, half away from zero.
    const long long product = static_cast<long long>(units) * base;
    // For 10 units, base 7 and per 4: (70 + 2) / 4 = 18. For -10 the result is -18.
    return static_cast<int>(product >= 0 ? (product + per / 2) / per : -((-product + per / 2) / per));
}

} // namespace

QSize DialogUnitsToPixels(QSize units, const QFont& font)
{
    const BaseUnits base = BaseUnitsOf(font);
    return {Scale(units.width(), base.x, kUnitsPerBaseX), Scale(units.height(), base.y, kUnitsPerBaseY)};
}

QRect DialogUnitsToPixels(QRect units, const QFont& font)
{
    const BaseUnits base = BaseUnitsOf(font);
    return {Scale(units.x(), base.x, kUnitsPerBaseX), Scale(units.y(), base.y, kUnitsPerBaseY),
            Scale(units.width(), base.x, kUnitsPerBaseX), Scale(units.height(), base.y, kUnitsPerBaseY)};
}

} // namespace port
