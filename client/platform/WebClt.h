#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "client/core/HttpWrap.h"
#include "port/XmlDom.h"

// The HTTP client of a publisher channel: posts an envelope as form data and fetches capability
// documents. Used by one thread at a time.
class CWebClt final {
public:
    CWebClt();
    ~CWebClt();
    CWebClt(const CWebClt&) = delete;
    CWebClt& operator=(const CWebClt&) = delete;

    // Creates the wrapper that Post uses; 0.
    int Init();

    // Posts the envelope's form data to address; true when the request ended with result 0.
    // reply receives the decoded response body. Without Init it fails.
    bool Post(const QString& address, const QString& envelope, QString& reply);
    // The text of the last failed Post; a later success leaves it.
    QString GetErrorText() const { return m_strErrorText; }

    // One GET of address; text receives the content of the reply's "string" element (matched by
    // local name), or the raw response when it has none. True when the GET succeeded.
    bool GetServiceString(const QString& address, QString& text);

    // Requests in progress end soon after this answers true (also the GET of GetServiceString).
    // Without one, the calling worker thread's abort flag is used.
    void SetAbortCheck(std::function<bool()> abortCheck);

    // The form data of node and everything below it: one field per text or CDATA child, named
    // after the element that holds it (name not encoded), its value in code page 936 and
    // URL-encoded, each field followed by "&".
    static std::string BuildFormData(const port::XmlNode& node);

private:
    std::unique_ptr<CHttpWrap> m_pHttpWrap;
    QString m_strErrorText;
    std::function<bool()> m_abortCheck;
};
