#pragma once

#include <optional>

#include <QString>

#include "port/XmlDom.h"

namespace port {

// Transforms a document, or an element standing as the root of a document of its own, with a
// stylesheet (XSLT 1.0). The stylesheet may read local files; writing files, creating folders
// and any network access are refused. Returns the serialised result, or nullopt with *error set.
std::optional<QString> XsltTransform(const XmlNode& source, const XmlDocument& stylesheet, QString* error = nullptr);

} // namespace port
