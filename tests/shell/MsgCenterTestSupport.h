#pragma once

// What the message-centre tests share: feed documents, nginx serving them at
// "/requestMessage.aspx", a receiver that records the paths handed to the prompt, folder listings.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "client/core/HttpWrap.h"
#include "client/core/XmlHelper.h"
#include "client/shell/MsgCenterDefs.h"
#include "port/PostedMessage.h"
#include "tests/support/Peer.h"

namespace msgtest {

inline constexpr char kFeedPath[] = "/requestMessage.aspx";
inline constexpr std::chrono::seconds kBound{60};
// A server's start on a busy machine.
inline constexpr std::chrono::milliseconds kPeerReady{60000};

// One message document; the texts are escaped as character data.
struct St_Feed {
    St_Feed(QString g = {}, QString date = {}) : guid(std::move(g)), pubDate(std::move(date)) {}

    QString guid;
    QString pubDate;
    bool image = true;
    QString title = QStringLiteral("Title");
    QString description = QStringLiteral("Description");
    QString link = QStringLiteral("http://example.com/news");
    QString imageUrl = QStringLiteral("http://example.com/logo.png");
};

inline QByteArray FeedXml(const St_Feed& feed)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>");
    xml += QStringLiteral("<title>%1</title><description>%2</description><link>%3</link>")
               .arg(XmlEscape(feed.title), XmlEscape(feed.description), XmlEscape(feed.link));
    xml += QStringLiteral("<language>zh-cn</language><copyright>Norvale</copyright>");
    xml += QStringLiteral("<pubDate>%1</pubDate><guid>%2</guid>").arg(XmlEscape(feed.pubDate), XmlEscape(feed.guid));
    if (feed.image) {
        xml += QStringLiteral("<image><url>%1</url><title>Logo</title><link>http://example.com/</link></image>")
                   .arg(XmlEscape(feed.imageUrl));
    }
    xml += QStringLiteral("</channel></rss>\n");
    return xml.toUtf8();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path); // a swap the server never sees half done
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Posting needs an application object; the URL loader is the text-request code.
inline void InitOnce()
{
    static int argc = 1;
    static char arg0[] = "msgcenter_test";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool installed = [] {
        HttpInstallXmlUrlLoader();
        return true;
    }();
    (void)installed;
}

// nginx on 127.0.0.1 serving one file as the feed (query ignored); extra directives optional.
class CFeedServer final {
public:
    explicit CFeedServer(const QStringList& extra = {})
    {
        QStringList args{QStringLiteral("--root"), m_root.path()};
        for (const QString& directive : extra)
            args << QStringLiteral("--extra") << directive;
        m_nginx = std::make_unique<testsupport::Peer>(QStringLiteral("nginx_harness.py"), args, kPeerReady);
    }
    bool IsReady() const { return m_nginx->IsReady(); }
    QString Error() const { return m_nginx->Error(); }
    QString Url() const { return m_nginx->Url(QLatin1String(kFeedPath) + QStringLiteral("?version=1.0")); }
    bool Serve(const QByteArray& body) { return WriteFile(m_root.filePath(QLatin1String(kFeedPath).mid(1)), body); }
    bool Serve(const St_Feed& feed) { return Serve(FeedXml(feed)); }
    void Remove() { QFile::remove(m_root.filePath(QLatin1String(kFeedPath).mid(1))); }

private:
    QTemporaryDir m_root;
    std::unique_ptr<testsupport::Peer> m_nginx;
};

// Records the paths of WM_SHOW_PROMPT.
class CRecordingReceiver final : public QObject {
public:
    std::vector<QString> paths;
    int others = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != port::PostedMessage::EventType())
            return QObject::event(e);
        auto* msg = static_cast<port::PostedMessage*>(e);
        const QString* path = msg->Payload<QString>();
        if (msg->Message() == WM_SHOW_PROMPT && msg->WParam() == 0 && path)
            paths.push_back(*path);
        else
            ++others;
        return true;
    }
};

// Every file and folder below root, relative and sorted; folders end with '/'.
inline QStringList ListTree(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        QString name = base.relativeFilePath(it.filePath());
        if (it.fileInfo().isDir())
            name += u'/';
        entries << name;
    }
    entries.sort();
    return entries;
}

// Polls the condition, delivering posted events meanwhile; false when the bound passed first.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        QCoreApplication::sendPostedEvents();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace msgtest
