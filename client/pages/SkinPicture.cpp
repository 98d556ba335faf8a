/*
 * Finds skin pictures in the compiled-in resources, or in a folder set by SetSkinFolder where
 * files are named by resource id, and decodes them into QImages. BitmapToRegion turns a bitmap
 * into a window shape in which pure white counts as transparent. GetFontDPI and CaptionFontPixels
 * pick the caption font size from the primary screen.
 */
#include "client/pages/SkinPicture.h"

#include <vector>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include "client/pages/PagesDef.h"
#include "client/res/Resource.h"

namespace {

QString g_skinFolder; // UI thread only; empty: the compiled-in skin

// With a folder set, this tries "<folder>/<id>.jpg" before "<folder>/<id>.png". An empty result
// means neither file exists, and the loaders below turn it into a null image.
QString SkinPath(int id)
{
    if (g_skinFolder.isEmpty())
        return SkinResourcePath(id);
    for (const char* ext : {"jpg", "png"}) {
        const QString path = QStringLiteral("%1/%2.%3").arg(g_skinFolder).arg(id).arg(QLatin1String(ext));
        if (QFile::exists(path))
            return path;
    }
    return {};
}

} // namespace

void SetSkinFolder(const QString& folder)
{
    g_skinFolder = folder;
}

QImage LoadSkinBitmap(int id)
{
    const QString path = SkinPath(id);
    return path.isEmpty() ? QImage() : QImage(path);
}

QImage LoadSkinPicture()
{
    const QString path = SkinPath(IDR_JPG_SKIN);
    if (path.isEmpty())
        return {};
    // The "JPG" hint forces the JPEG decoder instead of letting Qt choose one from the file's
    // contents.
    QImage image(path, "JPG");
    return image;
}

QRegion BitmapToRegion(const QImage& bitmap)
{
    if (bitmap.isNull())
        return {};
    // RGB32 makes every scanline an array of 32-bit QRgb values. The 0xFFFFFF mask below drops the
    // alpha byte, so only red, green and blue are compared.
    const QImage image = bitmap.convertToFormat(QImage::Format_RGB32);
    QRegion region;
    std::vector<QRect> rects;
    rects.reserve(REGION_RECT_BATCH);
    auto flush = [&] {
        if (rects.empty())
            return;
        QRegion part;
        part.setRects(rects.data(), static_cast<int>(rects.size()));
        region |= part;
        rects.clear();
    };
    // Each row is split into runs of non-white pixels. For a row of white, dark, dark, white, dark
    // this adds the rectangles (1,y,2,1) and (4,y,1,1). Rectangles are merged into the region
    // REGION_RECT_BATCH at a time, and the flush after the loop merges the last partial batch.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < image.width()) {
            while (x < image.width() && (row[x] & 0xFFFFFF) == 0xFFFFFF)
                ++x;
            const int start = x;
            while (x < image.width() && (row[x] & 0xFFFFFF) != 0xFFFFFF)
                ++x;
            if (x > start) {
                rects.emplace_back(start, y, x - start, 1);
                if (static_cast<int>(rects.size()) == REGION_RECT_BATCH)
                    flush();
            }
        }
    }
    flush();
    return region;
}

int GetFontDPI()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt turns the platform's font DPI into a device pixel ratio over 96; undo that.
    return screen ? qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio()) : 0;
}

int CaptionFontPixels(int dpi)
{
    // Only the exact large-font DPI gets the large size; every other value, 0 included, gets the
    // normal one.
    return dpi == SKIN_LARGE_FONT_DPI ? SKIN_FONT_PIXELS_LARGE : SKIN_FONT_PIXELS;
}
