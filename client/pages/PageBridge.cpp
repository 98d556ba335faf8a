/*
 * Builds the scripts a page runs and answers the page's prompt() calls that carry the bridge
 * marker. The proxy turns window.external accesses into marked prompts.
 * CBridgePage::javaScriptPrompt checks the caller with CExternalGate, then either queues element
 * events for the handler or runs get, call and put on the named script object, and returns the
 * JSON answer that the proxy's send() parses. Script functions handed over as arguments stay in
 * the document under a token, which CallFunctionScript later calls.
 */
#include "client/pages/PageBridge.h"

#include <QJsonDocument>
#include <QPointer>

#include "client/core/btrace.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/PagesDef.h"
#include "client/pages/ScriptDispatch.h"

namespace {

// Printable, so that it survives every prompt() path unchanged.
constexpr char kMarker[] = "zqn-bridge:1:";

QString Json(const QJsonValue& value)
{
    // A top-level value as JSON text (QJsonDocument takes only objects and arrays).
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString Answer(const St_ScriptOutcome& outcome)
{
    QJsonObject answer;
    // The answer is either {"error": ...}, which makes the proxy throw, or an object with "method"
    // set for a callable member and "value" unless the outcome's value is undefined.
    if (!outcome.ok) {
        answer.insert(QStringLiteral("error"), outcome.error);
    } else {
        if (outcome.isMethod)
            answer.insert(QStringLiteral("method"), true);
        if (!outcome.value.isUndefined())
            answer.insert(QStringLiteral("value"), outcome.value);
    }
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace

QString ExternalProxyScript()
{
    // prompt is bound when the proxy runs at document creation, so a page that later replaces
    // window.prompt does not receive the bridge's traffic. Members reported as methods are cached
    // under their lower-case name, so later reads of them in any case skip the round trip. Symbol
    // keys read undefined. window.external is defined non-writable and non-configurable, so page
    // script cannot swap it.
    return QStringLiteral(R"JS((function () {
  'use strict';
  var M = %1;
  var prompt = window.prompt.bind(window);
  var fns = {}, nextFn = 1, methods = {};
  function send(o) {
    var r = prompt(M + JSON.stringify(o), '');
    if (typeof r !== 'string') throw new Error('window.external is not available');
    var a = JSON.parse(r);
    if (a.error !== undefined) throw new Error('window.external.' + o.name + ': ' + a.error);
    return a;
  }
  function arg(v) {
    if (typeof v === 'function') { var t = nextFn++; fns[t] = v; return { '$fn': t }; }
    return v === undefined ? null : v;
  }
  Object.defineProperty(window, '__zqnCallFunction', { value: function (t, args) {
    var f = fns[t]; if (f) f.apply(null, args); } });
  var proxy = new Proxy({}, {
    get: function (t, name) {
      if (typeof name !== 'string') return undefined;
      var key = name.toLowerCase();
      if (methods[key]) return methods[key];
      var a = send({ op: 'get', name: name });
      if (!a.method) return a.value;
      methods[key] = function () {
        return send({ op: 'call', name: name, args: Array.prototype.map.call(arguments, arg) }).value;
      };
      return methods[key];
    },
    set: function (t, name, value) {
      send({ op: 'put', name: String(name), args: [arg(value)] });
      return true;
    }
  });
  Object.defineProperty(window, 'external', { value: proxy, configurable: false, writable: false });
})();)JS")
        .arg(Json(QString::fromLatin1(kMarker)));
}

QString ElementEventScript(const QStringList& clickIds, const QStringList& boundIds)
{
    // The __zqnClick flag keeps a repeated run of this script from adding a second listener to the
    // same element. Ids that match no element are skipped.
    return QStringLiteral(R"JS((function (M, clicks, binds) {
  function find(id) {
    var l = id.toLowerCase(), all = document.querySelectorAll('[id]');
    for (var i = 0; i < all.length; ++i) if (all[i].id.toLowerCase() === l) return all[i];
    return null;
  }
  function snapshot() {
    var v = {};
    binds.forEach(function (b) {
      var e = find(b);
      if (!e) return;
      if (e.type === 'checkbox' || e.type === 'radio') v[b] = e.checked ? 1 : 0;
      else if ('value' in e) v[b] = String(e.value);
      else v[b] = e.innerText;
    });
    return v;
  }
  clicks.forEach(function (c) {
    var e = find(c);
    if (!e || e.__zqnClick) return;
    e.__zqnClick = true;
    e.addEventListener('click', function () {
      window.prompt(M + JSON.stringify({ op: 'event', name: c, values: snapshot() }), '');
    });
  });
})(%1, %2, %3);)JS")
        .arg(Json(QString::fromLatin1(kMarker)), Json(QJsonArray::fromStringList(clickIds)),
             Json(QJsonArray::fromStringList(boundIds)));
}

QString WriteValuesScript(const QJsonObject& values)
{
    // For each key, only the first element whose id matches it without regard to case is written.
    // A check box or radio takes the key's truthiness.
    return QStringLiteral(R"JS((function (v) {
  var all = document.querySelectorAll('[id]');
  Object.keys(v).forEach(function (k) {
    var l = k.toLowerCase();
    for (var i = 0; i < all.length; ++i) {
      var e = all[i];
      if (e.id.toLowerCase() !== l) continue;
      if (e.type === 'checkbox' || e.type === 'radio') e.checked = !!v[k];
      else if ('value' in e) e.value = v[k];
      else e.innerText = v[k];
      break;
    }
  });
})(%1);)JS")
        .arg(Json(values));
}

QString CallFunctionScript(int token, const QJsonArray& args)
{
    // The guard makes this a no-op in a document without the proxy, and the proxy ignores a token
    // it does not hold.
    return QStringLiteral("window.__zqnCallFunction && window.__zqnCallFunction(%1, %2);")
        .arg(token)
        .arg(Json(args));
}

CBridgePage::CBridgePage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
}

bool CBridgePage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                                   QString* result)
{
    // Prompts without the marker are the page's own and get the engine's dialog.
    if (!msg.startsWith(QLatin1String(kMarker)))
        return QWebEnginePage::javaScriptPrompt(securityOrigin, msg, defaultValue, result);

    // sizeof counts the terminator, hence the -1. Malformed JSON yields an empty object, so op is
    // empty and the call ends refused.
    const QJsonObject call = QJsonDocument::fromJson(msg.mid(int(sizeof(kMarker)) - 1).toUtf8()).object();
    const QString op = call.value(QStringLiteral("op")).toString();
    const QString name = call.value(QStringLiteral("name")).toString();
    St_ScriptOutcome refused;
    refused.error = QStringLiteral("access denied");

    // Every marked prompt, events included, passes the origin gate before anything runs. A refused
    // caller gets the "access denied" error.
    const std::optional<ScriptCaller> caller = CExternalGate::Instance().Classify(securityOrigin, url());
    if (!caller) {
        // Names only: argument values may carry a password.
        TraceCall(__FILE__, __LINE__, "CBridgePage - %s of %s refused for %s on %s", op, name,
                  securityOrigin.toString(), url().toString(QUrl::RemoveQuery | QUrl::RemoveFragment));
        *result = Answer(refused);
        return true;
    }

    if (op == QLatin1String("event")) {
        // Answered first: a handler may open a modal loop (a page of ours among them), which
        // must not run while the page waits in its call.
        QMetaObject::invokeMethod(
            this,
            [this, name, values = call.value(QStringLiteral("values")).toObject()] {
                if (m_onElementEvent)
                    m_onElementEvent(name, values);
            },
            Qt::QueuedConnection);
        *result = QStringLiteral("{}");
        return true;
    }

    ScriptOp scriptOp;
    if (op == QLatin1String("get"))
        scriptOp = ScriptOp::Get;
    else if (op == QLatin1String("call"))
        scriptOp = ScriptOp::Call;
    else if (op == QLatin1String("put"))
        scriptOp = ScriptOp::Put;
    else {
        *result = Answer(refused);
        return true;
    }
    // The object is looked up on every call, so a name set later or an object registered later is
    // still found.
    QObject* external = m_externalName.isEmpty() ? nullptr : FindScriptObject(m_externalName);
    if (!external) {
        TraceCall(__FILE__, __LINE__, "CBridgePage - %s of %s: the page has no external object", op, name);
        *result = Answer(refused);
        return true;
    }
    // The member may close the dialog and delete this page. The QPointer detects that, and
    // returning false then writes nothing through this.
    QPointer<CBridgePage> self(this);
    const CScriptCallerScope scope(*caller, this);
    const St_ScriptOutcome outcome =
        InvokeScriptMember(external, scriptOp, name, call.value(QStringLiteral("args")).toArray());
    if (!self)
        return false;
    *result = Answer(outcome);
    return true;
}

bool CBridgePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // "app:" commands belong to the HTML control; a dialog page ignores them.
    if (url.scheme().compare(QLatin1String(APP_SCHEME), Qt::CaseInsensitive) == 0)
        return false;
    if (m_navigationFilter)
        return m_navigationFilter(url, type, isMainFrame);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
