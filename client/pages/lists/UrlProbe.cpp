/*
 * Checks a download address with libcurl. IsHttpUrl rejects anything but an http(s) URL with a
 * host. One easy handle then sends a GET that follows redirects within the same protocols, and the
 * header callback stops the transfer once the final status block is complete, so the result rests
 * on the response code alone.
 */
#include "client/pages/lists/UrlProbe.h"

#include <memory>

#include <curl/curl.h>

#include "client/core/HttpWrap.h"
#include "client/core/btrace.h"

namespace {

constexpr char kProtocols[] = "http,https";

// One deleter type serves both handle kinds through overloads, so each unique_ptr frees with the
// matching curl cleanup call.
struct CurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool IsHttpUrl(const QByteArray& url)
{
    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.constData(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return false;
    const QByteArray text = QByteArray(scheme).toLower();
    curl_free(scheme);
    char* host = nullptr;
    // A missing or empty host rejects the address even with an http scheme.
    const bool hasHost = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
    return hasHost && (text == "http" || text == "https");
}

struct St_HeaderState {
    CURL* easy = nullptr;
    bool location = false; // the current header block names a redirect target
    bool done = false;     // the final status and headers are in
};

// Ends the transfer at the blank line after the final headers (a redirect that curl follows
// goes on); the body is never read.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<St_HeaderState*>(user);
    const QByteArray line(data, qsizetype(size * count));
    if (line.startsWith("HTTP/")) {
        // Each status line starts a new header block, so a Location from an earlier redirect's
        // block does not carry over.
        state->location = false;
    } else if (line.toLower().startsWith("location:")) {
        state->location = true;
    } else if (line.trimmed().isEmpty()) {
        long code = 0;
        curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
        // A 3xx with a Location is one curl follows, so its block is let through. A 3xx without
        // one, or any other status of 200 and above, ends the transfer here; codes below 200, such
        // as an interim 100, pass on.
        const bool followed = code >= 300 && code < 400 && state->location;
        if (!followed && code >= 200) {
            state->done = true;
            // Returning fewer bytes than given makes curl abort with a write error; done tells
            // ProbeDownloadUrl that this abort is no network failure.
            return 0;
        }
    }
    return size * count;
}

size_t OnBody(char*, size_t, size_t, void*)
{
    // Refuses any body bytes, so nothing after the headers is read.
    return 0;
}

} // namespace

UrlProbeResult ProbeDownloadUrl(const QString& url, const St_ProbeTimeouts& timeouts)
{
    const QByteArray bytes = url.toUtf8();
    if (!IsHttpUrl(bytes))
        return UrlProbeResult::Invalid;
    std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    if (!easy)
        return UrlProbeResult::NetFailed;
    St_HeaderState state;
    state.easy = easy.get();
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, bytes.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, PROBE_MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, HTTPWRAP_USER_AGENT);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(timeouts.total.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    const CURLcode rc = curl_easy_perform(e);
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    // Only an error with neither a complete header block nor any status counts as a network
    // failure; the write error that follows a 200 has done set and goes on to the status check.
    if (rc != CURLE_OK && !state.done && code == 0) {
        TraceCall(__FILE__, __LINE__, "ProbeDownloadUrl: %s (%d)", curl_easy_strerror(rc), int(rc));
        return UrlProbeResult::NetFailed;
    }
    if (code >= PROBE_STATUS_MIN && code <= PROBE_STATUS_MAX)
        return UrlProbeResult::Accepted;
    return UrlProbeResult::NotFound;
}
