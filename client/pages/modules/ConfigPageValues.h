#pragma once

// The values the settings page edits: as the page's elements hold them (texts and check
// states), as numbers checked against the configuration's limits, and their way into and out of
// the configuration.

#include <QString>

#include "client/core/ClientConfig.h"

// The page's elements, in the order of the data exchange.
struct St_ConfigElements {
    int useProxy = 0;
    QString proxyPort;
    QString proxyName;
    QString proxyUser;
    QString proxyPassword;
    QString cachePath;
    QString paperPath;
    int autoDownload = 0;
    QString maxTasks;
    QString downloadMinutes;
    QString keptDays;
    int autoCleanup = 0;
    QString cleanupHours;
    int proxyLogin = 0;
    int autoRun = 0;
    int msgOff = 0; // 1: no message-centre prompts
};

// The same as values; the periods in minutes and hours (0 keeps the configured period).
struct St_ConfigValues {
    int useProxy = 0;
    int proxyPort = 0;
    QString proxyName;
    QString proxyUser;
    QString proxyPassword;
    QString cachePath;
    QString paperPath;
    int autoDownload = 0;
    int maxTasks = 0;
    int downloadMinutes = 0;
    int keptDays = 0;
    int autoCleanup = 0;
    int cleanupHours = 0;
    int proxyLogin = 0;
    int autoRun = 0;
    int msgOff = 0;
};

St_ConfigValues ConfigValuesFrom(const CClientConfig& config);
St_ConfigElements ConfigElementsFrom(const St_ConfigValues& values);
// False with the message for the first number that does not convert or is out of its range.
bool ConfigValuesFrom(const St_ConfigElements& elements, St_ConfigValues& values, QString& message);
// Writes the values into the configuration; a zero period keeps the configured one. MsgEnable
// is left to the caller, which compares it first.
void ApplyConfigValues(const St_ConfigValues& values, CClientConfig& config);

// The settings a re-read of the configuration file replaces, to be put back afterwards.
class CConfigFileSettings final {
public:
    explicit CConfigFileSettings(const CClientConfig& config);
    void RestoreTo(CClientConfig& config) const;

private:
    QString m_cachePath;
    QString m_paperPath;
    int m_maxTasks;
    int m_autoDownload;
    int m_downloadPeriod;
    int m_autoCleanup;
    int m_cleanupPeriod;
    int m_holdingDays;
    int m_useProxy;
    int m_p2p;
    int m_msgEnable;
    St_ProxyInfo m_proxy;
    int m_autoRun;
};
