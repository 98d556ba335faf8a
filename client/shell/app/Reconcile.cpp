/*
 * Prunes the library XML against the disk. Under each paper's fileList, an issue whose localFile,
 * resolved against the paper folder by MakeLibraryAbsolute, is not an existing file is removed. A
 * paper left with no items is then removed from its parent. A null document or a missing folder
 * returns false before anything changes.
 */
#include "client/shell/app/Reconcile.h"

#include <QFileInfo>

#include "client/core/FileHelper.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/LibraryPath.h"

bool ReconcileLibraryDocument(const port::XmlNode& document, const QString& paperFolder)
{
    if (!document)
        return false;
    if (paperFolder.isEmpty() || !QFileInfo(paperFolder).isDir()) {
        TraceCall(__FILE__, __LINE__, "The paper folder %s is missing; the library is left as it is", paperFolder);
        return false;
    }
    const port::XmlNodeList papers = SelectNodes(u"//root/paperList/item", document);
    for (const port::XmlNode& paper : papers) {
        const port::XmlNode fileList = SelectSingleNode(u"fileList", paper);
        // A paper with no fileList is skipped and stays.
        if (!fileList)
            continue;
        for (const port::XmlNode& issue : SelectNodes(u"item", fileList)) {
            QString localFile;
            GetXPathText(issue, u"localFile", localFile);
            if (!IsExistingFile(MakeLibraryAbsolute(paperFolder, localFile)))
                fileList.RemoveChild(issue);
        }
        // Counted after the removals, so a paper whose fileList held no items to begin with is
        // removed as well.
        if (SelectNodes(u"item", fileList).empty())
            paper.Parent().RemoveChild(paper);
    }
    return true;
}
