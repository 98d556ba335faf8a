/*
 * Builds and reads the XML of a download task item. ToXml and MakeShortTaskItemXml both emit one
 * paper item whose fileList holds one file item. AppendPaperPart opens the paper item, writes its
 * four texts and opens fileList/item, the caller adds the file fields, and kFileListClose closes
 * all three elements at once. FromXml reads the same element names back from a paper node and a
 * file node, and missing values become empty or zero.
 */
#include "client/download/DownTaskInfo.h"

#include <utility>

#include "client/core/XmlHelper.h"
#include "client/download/DownloadDefs.h"
#include "port/Format.h"

namespace {

constexpr char16_t kLineBreak[] = u"\r\n";
// kItemOpen opens the paper item. kFileListOpen opens two elements, and kFileListClose closes
// those two plus the paper item.
constexpr char16_t kItemOpen[] = u"<item>";
constexpr char16_t kFileListOpen[] = u"<fileList><item>";
constexpr char16_t kFileListClose[] = u"</item></fileList></item>";

void AppendElement(QString& xml, const char16_t* name, const QString& escapedValue)
{
    // The value is inserted as given, so callers pass it already escaped. Each element ends with
    // CRLF.
    xml += port::Format(u"<%s>%s</%s>", name, escapedValue, name);
    xml += kLineBreak;
}

void AppendText(QString& xml, const char16_t* name, const QString& value)
{
    AppendElement(xml, name, XmlEscape(value));
}

void AppendInt(QString& xml, const char16_t* name, std::int32_t value)
{
    // Decimal digits need no escaping, so the value goes straight to AppendElement.
    AppendElement(xml, name, port::Format("%d", value));
}

void AppendPaperPart(QString& xml, const QString& publisherName, const QString& publisherID, const QString& paperName,
                     const QString& paperID)
{
    xml += kItemOpen;
    AppendText(xml, XML_PUBLISHER_NAME, publisherName);
    AppendText(xml, XML_PUBLISHER_ID, publisherID);
    AppendText(xml, XML_PAPER_NAME, paperName);
    AppendText(xml, XML_PAPER_ID, paperID);
    xml += kFileListOpen;
}

} // namespace

St_DownTaskInfoBase::St_DownTaskInfoBase(QString publisherName, QString publisherID, QString paperName, QString paperID,
                                         QString date, QString url, QString previewImg)
    : strPublisherName(std::move(publisherName)), strPublisherID(std::move(publisherID)), strPaperName(std::move(paperName)),
      strPaperID(std::move(paperID)), strDate(std::move(date)), strURL(std::move(url)), strPreviewImg(std::move(previewImg))
{
}

QString St_DownTaskInfoBase::ToXml() const
{
    QString xml;
    AppendPaperPart(xml, strPublisherName, strPublisherID, strPaperName, strPaperID);
    AppendText(xml, XML_DATE, strDate);
    AppendText(xml, XML_LOCAL_FILE, strLocalFile);
    AppendText(xml, XML_URL, strURL);
    AppendText(xml, XML_PREVIEW_IMG, strPreviewImg);
    AppendInt(xml, XML_STATE, nState);
    AppendText(xml, XML_CHECK_NO, strCheckNO);
    // Sizes are written as signed 32-bit numbers. FromXml reads them as ints and casts them back
    // to unsigned.
    AppendInt(xml, XML_FILE_SIZE, static_cast<std::int32_t>(dwTotalSize));
    AppendInt(xml, XML_CURRENT_SIZE, static_cast<std::int32_t>(dwCurrentSize));
    xml += kFileListClose;
    return xml;
}

HRESULT St_DownTaskInfoBase::FromXml(const port::XmlNode& paperItem, const port::XmlNode& fileItem)
{
    // Returns before any field is assigned, so the record keeps its old values.
    if (!paperItem || !fileItem)
        return E_FAIL;
    strPublisherName = GetXPathTextDef(paperItem, XML_PUBLISHER_NAME, {});
    strPublisherID = GetXPathTextDef(paperItem, XML_PUBLISHER_ID, {});
    strPaperName = GetXPathTextDef(paperItem, XML_PAPER_NAME, {});
    strPaperID = GetXPathTextDef(paperItem, XML_PAPER_ID, {});
    strDate = GetXPathTextDef(fileItem, XML_DATE, {});
    strLocalFile = GetXPathTextDef(fileItem, XML_LOCAL_FILE, {});
    strURL = GetXPathTextDef(fileItem, XML_URL, {});
    strPreviewImg = GetXPathTextDef(fileItem, XML_PREVIEW_IMG, {});
    strCheckNO = GetXPathTextDef(fileItem, XML_CHECK_NO, {});
    // A missing state gives 0 here, which is TASK_STATE_NONE.
    nState = GetXPathInt(fileItem, XML_STATE, 0);
    dwTotalSize = static_cast<std::uint32_t>(GetXPathInt(fileItem, XML_FILE_SIZE, 0));
    dwCurrentSize = static_cast<std::uint32_t>(GetXPathInt(fileItem, XML_CURRENT_SIZE, 0));
    // dwFlags is not in the XML, so any earlier flags are replaced by TASK_FLAG_WANTED.
    dwFlags = TASK_FLAG_WANTED;
    return S_OK;
}

// Omits localFile, state, checkNO and both sizes, so FromXml gives such an item empty texts and
// zero numbers.
QString MakeShortTaskItemXml(const QString& publisherName, const QString& publisherID, const QString& paperName,
                             const QString& paperID, const QString& date, const QString& url, const QString& previewImg)
{
    QString xml;
    AppendPaperPart(xml, publisherName, publisherID, paperName, paperID);
    AppendText(xml, XML_DATE, date);
    AppendText(xml, XML_URL, url);
    AppendText(xml, XML_PREVIEW_IMG, previewImg);
    xml += kFileListClose;
    return xml;
}

St_DownTaskInfo::St_DownTaskInfo(QString publisherName, QString publisherID, QString paperName, QString paperID,
                                 QString date, QString url, QString previewImg)
    : St_DownTaskInfoBase(std::move(publisherName), std::move(publisherID), std::move(paperName), std::move(paperID),
                          std::move(date), std::move(url), std::move(previewImg))
{
    // A new task starts paused rather than in the base record's default state of 0.
    nState = TASK_STATE_PAUSED;
}
