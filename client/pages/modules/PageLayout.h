#pragma once

// Where the browser of a bordered page goes.

#include <cstdint>

#include <QRect>
#include <QSize>

// The browser's rectangle in a page of that client size, inside the borders H and V: it starts at
// top; the side borders need a width over 2H and the bottom one a height over bottomAbove
// (compared unsigned, as window sizes are).
QRect BorderedBrowserRect(QSize client, std::uint32_t top, std::uint32_t bottomAbove, std::uint32_t borderH,
                          std::uint32_t borderV);
