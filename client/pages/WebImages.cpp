/*
 * Lets local pages load images from the web while refusing their other web requests.
 * AllowWebImages opens local content to remote URLs, and the interceptor on the same page then
 * blocks each web request from a non-web document unless the request is for an image.
 */
#include "client/pages/WebImages.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include "client/core/btrace.h"

namespace {

bool IsWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ws")
        || scheme == QLatin1String("wss");
}

class CWebImagesOnly final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // These requests pass: targets that are not web URLs, requests from documents that are web
        // pages themselves, and images.
        if (!IsWebScheme(info.requestUrl()) || IsWebScheme(info.firstPartyUrl())
            || info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage)
            return;
        TraceCall(__FILE__, __LINE__, "A local page's request of %s refused: not an image",
                  info.requestUrl().toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
        info.block(true);
    }
};

} // namespace

void AllowWebImages(QWebEnginePage* page)
{
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // The interceptor is parented to the page, so it is deleted along with the page.
    page->setUrlRequestInterceptor(new CWebImagesOnly(page));
}
