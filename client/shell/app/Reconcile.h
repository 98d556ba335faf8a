#pragma once

#include <QString>

#include "port/XmlDom.h"

// Brings the library document back in line with the disk after a cleanup run: an issue whose
// "localFile" (relative to paperFolder, or absolute) names no existing file leaves its file
// list, and a paper whose file list ends up empty leaves the document; a paper without a file
// list stays. False, and nothing changed, when the paper folder is missing (an unmounted disk
// would otherwise empty the library).
bool ReconcileLibraryDocument(const port::XmlNode& document, const QString& paperFolder);
