#pragma once

// The new-task page's check of a download address: one GET that ends once the status and
// headers are in, through the environment's proxy settings, http(s) only.

#include <chrono>

#include <QString>

#include "client/pages/lists/ListsDefs.h"

enum class UrlProbeResult {
    Accepted,   // a status from 200 to 300
    Invalid,    // not an http(s) URL
    NetFailed,  // no name, no connection, TLS failure or time-out
    NotFound,   // another status, or none
};

struct St_ProbeTimeouts {
    std::chrono::milliseconds connect{PROBE_CONNECT_TIMEOUT_S * 1000};
    std::chrono::milliseconds total{PROBE_TOTAL_TIMEOUT_S * 1000};
};

// Blocks the calling thread until the answer or a time-out.
UrlProbeResult ProbeDownloadUrl(const QString& url, const St_ProbeTimeouts& timeouts = {});
