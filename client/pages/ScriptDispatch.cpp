/*
 * Lets script reach registered objects by name. The registry holds QPointers, so an object that is
 * destroyed reads as null without being unregistered. InvokeScriptMember looks for a public method
 * first and a property second, comparing names without regard to case and skipping QObject's own
 * members. Arguments are converted from JSON to each parameter's meta-type, the call runs directly
 * through QMetaMethod::invoke, and the result goes back as JSON. A returned St_ScriptReturn whose
 * HRESULT fails becomes an error instead. CScriptCallerScope sets the caller reported by
 * CurrentScriptCaller and CurrentScriptPage, and restores the previous one when it ends, so scopes
 * may nest.
 */
#include "client/pages/ScriptDispatch.h"

#include <map>
#include <vector>

#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QVariant>

namespace {

// QMetaMethod::invoke takes at most ten arguments.
constexpr int kMaxArgs = 10; // what a meta-call carries
constexpr char kFunctionKey[] = "$fn";

// Calls made outside any scope count as coming from the bus.
ScriptCaller g_caller = ScriptCaller::Bus; // UI thread only
QObject* g_callerPage = nullptr;

std::map<QString, QPointer<QObject>>& Registry()
{
    static std::map<QString, QPointer<QObject>> registry;
    return registry;
}

int FindMethod(const QMetaObject* meta, const QString& name)
{
    // Starting past QObject's methods keeps deleteLater and the like out of reach. Signals and
    // slots never match, and the first name matching without regard to case wins.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Method && m.access() == QMetaMethod::Public
            && QString::fromLatin1(m.name()).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int FindProperty(const QMetaObject* meta, const QString& name)
{
    // Starting past QObject's properties hides objectName.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        if (QString::fromLatin1(meta->property(i).name()).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A script value as a value of the parameter's type; false when it cannot become one.
bool FromScript(const QJsonValue& value, QMetaType type, QVariant& out)
{
    if (type == QMetaType::fromType<QJsonValue>()) {
        out = QVariant::fromValue(value);
        return true;
    }
    // {"$fn": 5} gives token 5. An object without "$fn", null or undefined gives token 0. Any
    // other value is a mismatch.
    if (type == QMetaType::fromType<St_ScriptFunction>()) {
        St_ScriptFunction fn;
        if (value.isObject())
            fn.token = value.toObject().value(QLatin1String(kFunctionKey)).toInt();
        else if (!value.isNull() && !value.isUndefined())
            return false;
        out = QVariant::fromValue(fn);
        return true;
    }
    // Seventeen significant digits let a double survive the round trip, e.g. 0.1 becomes
    // "0.10000000000000001".
    if (type == QMetaType::fromType<QString>()) {
        if (value.isString())
            out = value.toString();
        else if (value.isDouble())
            out = QString::number(value.toDouble(), 'g', 17);
        else if (value.isBool())
            out = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (value.isNull() || value.isUndefined())
            out = QString();
        else
            return false;
        return true;
    }
    if (value.isObject() || value.isArray())
        return false;
    QVariant v = value.toVariant();
    // Null and undefined become 0 before conversion, so a bool parameter gets false and an int
    // gets 0.
    if (value.isNull() || value.isUndefined())
        v = 0;
    if (!v.convert(type))
        return false;
    out = v;
    return true;
}

QJsonValue ToScript(const QVariant& value)
{
    // A void call leaves the result invalid, and script sees undefined.
    if (!value.isValid())
        return QJsonValue(QJsonValue::Undefined);
    if (value.metaType() == QMetaType::fromType<QJsonValue>())
        return value.value<QJsonValue>();
    return QJsonValue::fromVariant(value);
}

St_ScriptOutcome Fail(const QString& error)
{
    St_ScriptOutcome outcome;
    outcome.error = error;
    return outcome;
}

St_ScriptOutcome CallMethod(QObject* object, const QMetaMethod& method, const QJsonArray& args)
{
    // The count must match exactly, with no default parameters.
    if (args.size() != method.parameterCount() || args.size() > kMaxArgs)
        return Fail(QStringLiteral("wrong number of arguments"));
    // The generic arguments point into these variants, which must outlive the invoke call.
    std::vector<QVariant> values(static_cast<size_t>(args.size()));
    QGenericArgument generic[kMaxArgs];
    for (int i = 0; i < args.size(); ++i) {
        if (!FromScript(args.at(i), method.parameterMetaType(i), values[static_cast<size_t>(i)]))
            return Fail(QStringLiteral("type mismatch in argument %1").arg(i + 1));
        generic[i] = QGenericArgument(method.parameterMetaType(i).name(), values[static_cast<size_t>(i)].constData());
    }
    QVariant result;
    QGenericReturnArgument ret;
    // For a non-void method, the result is pre-built with the return type so that invoke writes
    // into its storage.
    if (method.returnMetaType() != QMetaType::fromType<void>()) {
        result = QVariant(method.returnMetaType());
        ret = QGenericReturnArgument(method.returnMetaType().name(), result.data());
    }
    if (!method.invoke(object, Qt::DirectConnection, ret, generic[0], generic[1], generic[2], generic[3],
                       generic[4], generic[5], generic[6], generic[7], generic[8], generic[9]))
        return Fail(QStringLiteral("call failed"));
    St_ScriptOutcome outcome;
    outcome.ok = true;
    if (result.metaType() == QMetaType::fromType<St_ScriptReturn>()) {
        const auto r = result.value<St_ScriptReturn>();
        // A failing code becomes its eight-digit hex text, e.g. 0x80004005.
        if (FAILED(r.hr))
            return Fail(QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(r.hr), 8, 16, QLatin1Char('0')));
        outcome.value = r.value;
    } else {
        outcome.value = ToScript(result);
    }
    return outcome;
}

} // namespace

ScriptCaller CurrentScriptCaller()
{
    return g_caller;
}

QObject* CurrentScriptPage()
{
    return g_callerPage;
}

// Saving the outer caller lets nested scopes restore it in turn.
CScriptCallerScope::CScriptCallerScope(ScriptCaller caller, QObject* page)
    : m_previous(g_caller), m_previousPage(g_callerPage)
{
    g_caller = caller;
    g_callerPage = page;
}

CScriptCallerScope::~CScriptCallerScope()
{
    g_caller = m_previous;
    g_callerPage = m_previousPage;
}

void RegisterScriptObject(const QString& name, QObject* object)
{
    // Registering a taken name replaces its object.
    if (object)
        Registry()[name] = object;
    else
        Registry().erase(name);
}

QObject* FindScriptObject(const QString& name)
{
    const auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second.data();
}

St_ScriptOutcome InvokeScriptMember(QObject* object, ScriptOp op, const QString& name, const QJsonArray& args)
{
    if (!object)
        return Fail(QStringLiteral("no object"));
    const QMetaObject* meta = object->metaObject();
    const int methodIndex = FindMethod(meta, name);
    // A method hides a property of the same name.
    const int propertyIndex = methodIndex < 0 ? FindProperty(meta, name) : -1;
    if (methodIndex < 0 && propertyIndex < 0)
        return Fail(QStringLiteral("unknown member"));

    if (methodIndex >= 0) {
        // Reading a method only reports that it is one, without calling it.
        if (op == ScriptOp::Get) {
            St_ScriptOutcome outcome;
            outcome.ok = true;
            outcome.isMethod = true;
            return outcome;
        }
        if (op == ScriptOp::Put)
            return Fail(QStringLiteral("not a property"));
        return CallMethod(object, meta->method(methodIndex), args);
    }

    const QMetaProperty property = meta->property(propertyIndex);
    switch (op) {
    case ScriptOp::Get: {
        if (!property.isReadable())
            return Fail(QStringLiteral("write-only property"));
        St_ScriptOutcome outcome;
        outcome.ok = true;
        outcome.value = ToScript(property.read(object));
        return outcome;
    }
    case ScriptOp::Put: {
        QVariant value;
        // A put needs exactly one argument.
        if (!property.isWritable() || args.size() != 1)
            return Fail(QStringLiteral("read-only property"));
        if (!FromScript(args.at(0), property.metaType(), value) || !property.write(object, value))
            return Fail(QStringLiteral("type mismatch"));
        St_ScriptOutcome outcome;
        outcome.ok = true;
        return outcome;
    }
    case ScriptOp::Call:
        break;
    }
    // Calling a property fails.
    return Fail(QStringLiteral("not a method"));
}
