#pragma once

// Values of the application profile (section empty) that the main window reads and writes.

#include <QString>

#include "client/core/ClientConfig.h"
#include "port/Registry.h"

inline int GetAppProfileInt(const char* entry, int defaultValue)
{
    return port::GetProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, QString::fromLatin1(entry), defaultValue);
}

inline bool WriteAppProfileInt(const char* entry, int value)
{
    return port::WriteProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, QString::fromLatin1(entry), value);
}
