/*
 * Moves the settings page's values between three forms. ConfigValuesFrom(config) reads the
 * configuration into numbers, and ConfigElementsFrom turns them into element texts and 0/1 check
 * states. The other ConfigValuesFrom checks the edited texts back into numbers, and
 * ApplyConfigValues writes them into the configuration. CConfigFileSettings is a separate snapshot
 * of configured fields that RestoreTo writes back as taken.
 */
#include "client/pages/modules/ConfigPageValues.h"

#include <array>

#include "client/core/FileHelper.h"
#include "port/Format.h"
#include "client/pages/modules/ModulePagesDef.h"

namespace {

// A whole number within [low, high] (blanks around it allowed); the message otherwise.
bool ReadNumber(const QString& text, int low, int high, int& out, QString& message)
{
    bool ok = false;
    // Base 10 after trimming blanks; an empty text, stray characters or a value outside int all
    // fail as not an integer.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) {
        message = QString::fromUtf8(CFG_NOT_AN_INTEGER);
        return false;
    }
    // Bounds are inclusive. On either failure out is left untouched and only message is set.
    if (value < low || value > high) {
        // The range message gets low and high in that order, e.g. 1 and 65535 for the port.
        const std::array<port::FormatArg, 2> args{port::FormatArg(low), port::FormatArg(high)};
        message = port::FormatV(QString::fromUtf8(CFG_INTEGER_RANGE), args);
        return false;
    }
    out = value;
    return true;
}

} // namespace

St_ConfigValues ConfigValuesFrom(const CClientConfig& config)
{
    St_ConfigValues v;
    v.useProxy = config.UseProxy;
    v.proxyPort = config.ProxyInfo.ProxyServerPort;
    v.proxyName = config.ProxyInfo.ProxyServerName;
    v.proxyUser = config.ProxyInfo.ProxyUserName;
    v.proxyPassword = config.ProxyInfo.ProxyUserPassword;
    v.cachePath = config.MyCachePath;
    v.paperPath = config.MyPaperPath;
    v.autoDownload = config.EnableAutoDownload;
    v.maxTasks = config.MaxTaskNo;
    // Integer division drops the remainder, e.g. 5400 seconds read as 90 minutes and 90 seconds as
    // 1.
    v.downloadMinutes = config.DownloadPeriod / SECONDS_PER_MINUTE;
    v.keptDays = config.HoldingDays;
    v.autoCleanup = config.EnableCleanup;
    v.cleanupHours = config.CleanUpPeriod / SECONDS_PER_HOUR;
    v.proxyLogin = config.ProxyInfo.Authenticate;
    v.autoRun = config.AutoRun;
    v.msgOff = config.MsgEnable;
    return v;
}

St_ConfigElements ConfigElementsFrom(const St_ConfigValues& v)
{
    St_ConfigElements e;
    // Any nonzero flag becomes a check state of exactly 1.
    e.useProxy = v.useProxy ? 1 : 0;
    e.proxyPort = QString::number(v.proxyPort);
    e.proxyName = v.proxyName;
    e.proxyUser = v.proxyUser;
    e.proxyPassword = v.proxyPassword;
    e.cachePath = v.cachePath;
    e.paperPath = v.paperPath;
    e.autoDownload = v.autoDownload ? 1 : 0;
    e.maxTasks = QString::number(v.maxTasks);
    e.downloadMinutes = QString::number(v.downloadMinutes);
    e.keptDays = QString::number(v.keptDays);
    e.autoCleanup = v.autoCleanup ? 1 : 0;
    e.cleanupHours = QString::number(v.cleanupHours);
    e.proxyLogin = v.proxyLogin ? 1 : 0;
    e.autoRun = v.autoRun ? 1 : 0;
    e.msgOff = v.msgOff ? 1 : 0;
    return e;
}

bool ConfigValuesFrom(const St_ConfigElements& e, St_ConfigValues& out, QString& message)
{
    St_ConfigValues v;
    // Check states are taken as they are; only the five number texts are checked.
    v.useProxy = e.useProxy;
    v.proxyName = e.proxyName;
    v.proxyUser = e.proxyUser;
    v.proxyPassword = e.proxyPassword;
    v.cachePath = e.cachePath;
    v.paperPath = e.paperPath;
    v.autoDownload = e.autoDownload;
    v.autoCleanup = e.autoCleanup;
    v.proxyLogin = e.proxyLogin;
    v.autoRun = e.autoRun;
    v.msgOff = e.msgOff;
    // In the order of the data exchange: the first bad number is the one reported.
    if (!ReadNumber(e.proxyPort, CFG_PORT_MIN, CFG_PORT_MAX, v.proxyPort, message)
        || !ReadNumber(e.maxTasks, MIN_MAX_TASK_NO, CFG_COUNT_MAX, v.maxTasks, message)
        || !ReadNumber(e.downloadMinutes, 0, CFG_MINUTES_MAX, v.downloadMinutes, message)
        || !ReadNumber(e.keptDays, MIN_HOLDING_DAYS, CFG_COUNT_MAX, v.keptDays, message)
        || !ReadNumber(e.cleanupHours, 0, CFG_HOURS_MAX, v.cleanupHours, message))
        return false;
    // out is written only on success; on failure it keeps what the caller had.
    out = v;
    return true;
}

void ApplyConfigValues(const St_ConfigValues& v, CClientConfig& config)
{
    config.UseProxy = v.useProxy;
    config.ProxyInfo.ProxyServerPort = v.proxyPort;
    config.ProxyInfo.ProxyServerName = v.proxyName;
    config.ProxyInfo.ProxyUserName = v.proxyUser;
    config.ProxyInfo.ProxyUserPassword = v.proxyPassword;
    config.MyCachePath = v.cachePath;
    config.MyPaperPath = v.paperPath;
    config.EnableAutoDownload = v.autoDownload;
    config.MaxTaskNo = v.maxTasks;
    config.HoldingDays = v.keptDays;
    config.EnableCleanup = v.autoCleanup;
    config.ProxyInfo.Authenticate = v.proxyLogin;
    config.AutoRun = v.autoRun;
    // A zero keeps the configured period. Otherwise hours and minutes go back to seconds, e.g. 2
    // hours become 7200.
    if (v.cleanupHours != 0)
        config.CleanUpPeriod = v.cleanupHours * SECONDS_PER_HOUR;
    if (v.downloadMinutes != 0)
        config.DownloadPeriod = v.downloadMinutes * SECONDS_PER_MINUTE;
}

// Takes the same fields RestoreTo writes, including P2PEnable, which the page's values do not
// carry, and the whole proxy record.
CConfigFileSettings::CConfigFileSettings(const CClientConfig& config)
    : m_cachePath(config.MyCachePath)
    , m_paperPath(config.MyPaperPath)
    , m_maxTasks(config.MaxTaskNo)
    , m_autoDownload(config.EnableAutoDownload)
    , m_downloadPeriod(config.DownloadPeriod)
    , m_autoCleanup(config.EnableCleanup)
    , m_cleanupPeriod(config.CleanUpPeriod)
    , m_holdingDays(config.HoldingDays)
    , m_useProxy(config.UseProxy)
    , m_p2p(config.P2PEnable)
    , m_msgEnable(config.MsgEnable)
    , m_proxy(config.ProxyInfo)
    , m_autoRun(config.AutoRun)
{
}

void CConfigFileSettings::RestoreTo(CClientConfig& config) const
{
    config.MyCachePath = m_cachePath;
    config.MyPaperPath = m_paperPath;
    config.MaxTaskNo = m_maxTasks;
    config.EnableAutoDownload = m_autoDownload;
    config.DownloadPeriod = m_downloadPeriod;
    config.EnableCleanup = m_autoCleanup;
    config.CleanUpPeriod = m_cleanupPeriod;
    config.HoldingDays = m_holdingDays;
    config.UseProxy = m_useProxy;
    config.P2PEnable = m_p2p;
    config.MsgEnable = m_msgEnable;
    config.ProxyInfo = m_proxy;
    config.AutoRun = m_autoRun;
}
