#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace port {

// The system's ANSI code page: 936 (GBK), whatever the process locale says.
inline constexpr char kAnsiCodePage[] = "CP936";
inline constexpr char kAnsiReplacement = '?';

// UTF-16 to code page 936; a character that has no GBK form becomes "?".
std::string ToAnsi(QStringView text);
// Code page 936 to UTF-16; a byte sequence that is not valid GBK becomes "?".
QString FromAnsi(std::string_view bytes);

} // namespace port
