#pragma once

#include <cstdint>

#include <QString>

// The client's string table, keyed by resource id; empty for an id without a string.
QString LoadResString(std::uint32_t id);

// Makes the table the one LoadTableString and LoadFormattedString read (once at start-up).
void InstallStringTable();
