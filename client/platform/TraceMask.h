#pragma once

#include <QString>
#include <QStringView>

// Secrets never reach the trace log in clear. A name is secret when it is "authenticcode" or
// contains "password" or "pwd", without regard to case.
bool IsSecretFieldName(QStringView name);

// XML text (an envelope, a body, a reply; well-formed or not): the content of every element with
// a secret name is replaced by asterisks. An opening tag without its closing tag hides the text up
// to the next tag.
QString MaskTraceXml(QStringView xml);

// Form data "name=value&...": the value of every field with a secret name is replaced by asterisks.
QString MaskFormData(QStringView form);
