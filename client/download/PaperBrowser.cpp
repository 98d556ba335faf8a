// The paper browser page of the library: a paper item, or the whole paper list, through an
// XSL template into "brower.htm".

#include "client/core/ClientConfig.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/LocalPaperLibrary.h"
#include "port/Ansi.h"
#include "port/AtomicFile.h"
#include "port/DataFolder.h"
#include "port/XmlXslt.h"

QString GetBrowerPagePath()
{
    return port::UserDataFile(QString::fromLatin1(LIBRARY_BROWSER_PAGE));
}

bool CLocalPaperLibrary::TransformToFile(const port::XmlNode& paper, const QString& outputPath) const
{
    if (!g_pClientConfig || outputPath.isEmpty())
        return false;
    const QString templatePath = paper ? g_pClientConfig->OnePaperBrowTmpl : g_pClientConfig->FulPaperBrowTmpl;
    const port::XmlNode source = paper ? paper : m_pPaperList;
    if (!source)
        return false;
    const port::XmlDocument stylesheet = LoadXmlFile(templatePath);
    if (!stylesheet)
        return false;
    QString error;
    std::optional<QString> page = port::XsltTransform(source, stylesheet, &error);
    if (!page) {
        TraceCall(__FILE__, __LINE__, "TransformToFile %s: %s", templatePath, error);
        return false;
    }
    // Written as text: line feeds become CR LF, characters go to code page 936.
    page->replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    page->replace(u'\n', QStringLiteral("\r\n"));
    const std::string bytes = port::ToAnsi(*page);
    const std::uint32_t written = port::WriteFileAtomic(outputPath, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (written != ERROR_SUCCESS) {
        TraceCall(__FILE__, __LINE__, "TransformToFile cannot write %s (%u)", outputPath, written);
        return false;
    }
    return true;
}
