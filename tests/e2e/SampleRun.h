#pragma once

// What the whole-road tests read of a sample run (tests/peers/sample_run.py): files, the
// publisher's commands, the library index, the task file and the trace log of its run folder.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>

#include "client/core/XmlHelper.h"
#include "tests/support/Peer.h"

namespace e2e {

inline QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray Sha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// This process's environment with the client's of the run ("client.env": its folders and bus).
inline QProcessEnvironment ClientEnvironment(const QString& envFile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QByteArray& line : FileBytes(envFile).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    return env;
}

// Bytes nginx sent for one path of the run, over every request so far.
inline qint64 BytesSent(const QString& accessLog, const QString& uri)
{
    qint64 bytes = 0;
    for (const testsupport::AccessLogLine& line : testsupport::ReadAccessLog(accessLog))
        if (line.uri == uri)
            bytes += line.bytesSent;
    return bytes;
}

// Publisher commands in the order they arrived ("login", "downloadList", "logout", ...).
inline QStringList Commands(const QString& requestLog)
{
    QStringList commands;
    for (const testsupport::RequestLogLine& line : testsupport::ReadRequestLog(requestLog)) {
        for (const QByteArray& field : line.body.split('&')) {
            if (field.startsWith("command="))
                commands << QString::fromLatin1(QByteArray::fromPercentEncoding(field.mid(8)));
        }
    }
    return commands;
}

// (paper ID, date) -> the issue file's absolute path, from the library index of the run.
inline std::map<std::pair<QString, QString>, QString> FiledIssues(const QString& runDir)
{
    std::map<std::pair<QString, QString>, QString> filed;
    const port::XmlDocument doc = LoadXmlFile(runDir + QStringLiteral("/MyPapers/MyPapers.xml"));
    if (!doc)
        return filed;
    for (const port::XmlNode& paper : SelectNodes(u"//root/paperList/item", doc)) {
        QString paperId;
        GetXPathText(paper, u"paperID", paperId);
        for (const port::XmlNode& issue : SelectNodes(u"fileList/item", paper)) {
            QString date, local;
            GetXPathText(issue, u"date", date);
            GetXPathText(issue, u"localFile", local);
            filed[{paperId, date}] = QDir::isAbsolutePath(local) ? local : runDir + QStringLiteral("/MyPapers/") + local;
        }
    }
    return filed;
}

// The URLs of the run's task file.
inline QStringList TaskUrls(const QString& runDir)
{
    QStringList urls;
    const port::XmlDocument doc = LoadXmlFile(runDir + QStringLiteral("/DnloadCache/TaskInfo.xml"));
    if (!doc)
        return urls;
    for (const port::XmlNode& node : SelectNodes(u"//root/paperList/item/fileList/item/URL", doc)) {
        QString url;
        GetNodeText(node, url);
        urls << url;
    }
    return urls;
}

// Partial (".~fx") and resume (".sta") files in the run's library and cache folders.
inline QStringList SideFiles(const QString& runDir)
{
    QStringList found;
    for (const QString& folder : {runDir + QStringLiteral("/MyPapers"), runDir + QStringLiteral("/DnloadCache")}) {
        QDirIterator it(folder, {QStringLiteral("*.~fx"), QStringLiteral("*.sta")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
    }
    return found;
}

// The current trace log of the run's client.
inline QString TraceLog(const QString& runDir)
{
    const QString folder = runDir + QStringLiteral("/data/Norvale/Lumapost Client/1.0");
    const QStringList logs = QDir(folder).entryList({QStringLiteral("*.lg0")}, QDir::Files | QDir::Hidden);
    return logs.isEmpty() ? QString() : folder + u'/' + logs.first();
}

} // namespace e2e
