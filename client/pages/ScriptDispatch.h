#pragma once

// Calls into a script object by member name, as IDispatch did: the object's Q_INVOKABLE
// methods and its properties, names matched without regard to case, arguments and results
// as JSON values.

#include <QJsonArray>
#include <QJsonValue>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "port/HResult.h"

// The name under which the client's own object is registered (window.external of the pages
// whose row says so).
inline constexpr char EXTERNAL_OBJECT_NAME[] = "LumapostActivex";

// Objects page script reaches, by name; null removes. The registry does not own them.
void RegisterScriptObject(const QString& name, QObject* object);
QObject* FindScriptObject(const QString& name);

// The result of a method whose HRESULT may fail (a failing one throws in script).
struct St_ScriptReturn {
    HRESULT hr = S_OK;
    QJsonValue value = QJsonValue(QJsonValue::Undefined);
};
Q_DECLARE_METATYPE(St_ScriptReturn)

// A script function that a page handed to the object: it stays in the page under a token.
struct St_ScriptFunction {
    int token = 0; // 0: null
};
Q_DECLARE_METATYPE(St_ScriptFunction)

// Who is calling the object now: a page of ours, a page of the home publisher, or another
// process (the bus). The object may answer differently (the authentication code).
enum class ScriptCaller {
    Bus,
    OwnPage,
    PublisherPage,
};
ScriptCaller CurrentScriptCaller();
// The page (a QWebEnginePage) whose script is calling now; null for the bus.
QObject* CurrentScriptPage();

// Marks the calls made while it lives as coming from that caller (and page).
class CScriptCallerScope final {
public:
    explicit CScriptCallerScope(ScriptCaller caller, QObject* page = nullptr);
    ~CScriptCallerScope();
    CScriptCallerScope(const CScriptCallerScope&) = delete;
    CScriptCallerScope& operator=(const CScriptCallerScope&) = delete;

private:
    ScriptCaller m_previous;
    QObject* m_previousPage;
};

enum class ScriptOp {
    Get,  // a member read: a property's value, or "a method"
    Call, // a method call
    Put,  // a property write (one argument)
};

struct St_ScriptOutcome {
    bool ok = false;
    bool isMethod = false;
    QJsonValue value = QJsonValue(QJsonValue::Undefined);
    QString error; // when !ok
};

St_ScriptOutcome InvokeScriptMember(QObject* object, ScriptOp op, const QString& name, const QJsonArray& args);
