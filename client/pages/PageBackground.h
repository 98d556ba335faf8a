#pragma once

class QWidget;
class QPainter;

// The background of the library, download list, settings and web module pages: a 1-pixel frame
// in MainBorder1Color, inside it a rectangle framed in MainBorder2Color and filled with
// MainBorderColor (configuration colours as COLORREF 0x00BBGGRR, read at every paint).
void PaintPageBackground(const QWidget& window, QPainter& painter);
