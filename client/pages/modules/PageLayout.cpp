/*
 * Computes where a bordered page's browser view goes from the client size, the top edge and the
 * two border widths.
 */
#include "client/pages/modules/PageLayout.h"

#include <algorithm>

QRect BorderedBrowserRect(QSize client, std::uint32_t top, std::uint32_t bottomAbove, std::uint32_t borderH,
                          std::uint32_t borderV)
{
    const auto width = static_cast<std::uint32_t>(client.width());
    const auto height = static_cast<std::uint32_t>(client.height());
    const std::uint32_t left = borderH;
    const std::uint32_t right = width > 2 * borderH ? width - borderH : width;
    const std::uint32_t bottom = height > bottomAbove ? height - borderV : height;
    const auto x = static_cast<int>(left);
    const auto y = static_cast<int>(top);
    // For an 800x600 client, top 10, bottomAbove 20, H 5 and V 10, this gives (5, 10, 790, 580).
    // When top falls below the bottom edge, the height is clamped to 0.
    return QRect(x, y, std::max(0, static_cast<int>(right) - x), std::max(0, static_cast<int>(bottom) - y));
}
