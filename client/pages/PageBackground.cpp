/*
 * Paints the two-frame page background from the configured colours, and uses the defaults while no
 * configuration exists.
 */
#include "client/pages/PageBackground.h"

#include <QPainter>
#include <QWidget>

#include "client/core/ClientConfig.h"

namespace {

QColor FromColorRef(std::uint32_t ref)
{
    // COLORREF keeps red in the low byte: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

} // namespace

void PaintPageBackground(const QWidget& window, QPainter& painter)
{
    const CClientConfig* config = g_pClientConfig;
    const QColor border1 = FromColorRef(config ? config->MainBorder1Color : DEF_MAIN_BORDER1_COLOR);
    const QColor border2 = FromColorRef(config ? config->MainBorder2Color : DEF_MAIN_BORDER2_COLOR);
    const QColor fill = FromColorRef(config ? config->MainBorderColor : DEF_MAIN_BORDER_COLOR);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QRect rect = window.rect();
    // A Windows rectangle covers left..right-1; Qt's drawRect with a 1-pixel pen covers one more.
    painter.setPen(QPen(border1, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    // For a 100 x 50 window the outer frame covers 0..99 by 0..49. The inner one starts at (1, 1)
    // and covers 1..98 by 1..48.
    rect.adjust(1, 1, -1, -1);
    painter.setPen(QPen(border2, 1));
    painter.setBrush(fill);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}
