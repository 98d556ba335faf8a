#pragma once

// Pictures of the prompt window's skin and the shape made from a bitmap.

#include <QImage>
#include <QRegion>

// The skin picture (resource 251, a JPEG); null when it is missing or cannot be decoded.
QImage LoadSkinPicture();
// A skin bitmap by resource id; null when missing.
QImage LoadSkinBitmap(int id);

// Every pixel whose red, green and blue are not all 255 (pure white is transparent), as
// rectangles one pixel high joined row by row.
QRegion BitmapToRegion(const QImage& bitmap);

// The screen's logical DPI (the font DPI of the machine).
int GetFontDPI();
// The caption font's pixel height for that DPI.
int CaptionFontPixels(int dpi);

// Where the skin pictures are read (":/skin" unless tests set another folder).
void SetSkinFolder(const QString& folder);
