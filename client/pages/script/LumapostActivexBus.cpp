/*
 * Puts the script object on the bus. Each bus instance owns its own script object and registers
 * one handler per member; each handler reads the bus arguments by position from the QVariant list
 * and wraps the result in a reply. Every handler runs inside a caller scope marked Bus.
 * Registering the class reads its interface description from a resource and, only when the server
 * accepts it, gives the client context the factory for its own in-process instance.
 */
#include "client/pages/script/LumapostActivexBus.h"

#include <QFile>

#include "client/context/ClientContext.h"
#include "client/pages/PagesDef.h"
#include "client/pages/script/ActivexDefs.h"
#include "port/BusServer.h"

namespace {

QString Latin(const char* text)
{
    return QString::fromLatin1(text);
}

port::BusReply Reply(QVariantList out = {})
{
    return port::BusReply{S_OK, std::move(out)};
}

} // namespace

CLumapostActivexBus::CLumapostActivexBus(ActivexLinks links)
    : m_object(std::move(links))
{
    // Handlers capture this reference to the owned member, so they act on this bus instance's own
    // script object and never on another's.
    CLumapostActivex& o = m_object;
    // Every call as the bus's, even one that arrives inside a page's call (a nested loop).
    const auto add = [this](const char* iface, const char* member, port::BusMethod method) {
        AddMethod(Latin(iface), Latin(member), [method = std::move(method)](const QVariantList& in) {
            // The scope marks the caller as the bus for the length of the call, so GetUserInfo
            // refuses the session code here.
            const CScriptCallerScope scope(ScriptCaller::Bus);
            return method(in);
        });
    };
    const char* const iface = LUMAPOSTACTIVEX_IFACE;

    add(iface, "AddTask", [&o](const QVariantList& in) {
        return Reply({o.AddTask(in[0].toString(), in[1].toString(), in[2].toString(), in[3].toString(),
                                in[4].toString(), in[5].toString(), in[6].toString())});
    });
    add(iface, "AddTaskByXML", [&o](const QVariantList& in) { return Reply({o.AddTaskByXML(in[0].toString())}); });
    add(iface, "QueryTaskInfo", [&o](const QVariantList& in) {
        return Reply({o.QueryTaskInfo(in[0].toString(), in[1].toString())});
    });
    add(iface, "SetTaskInfo", [&o](const QVariantList& in) {
        return Reply({o.SetTaskInfo(in[0].toString(), in[1].toString())});
    });
    // An E_FAIL from AddModule travels as the integer out value; the reply's own code is still
    // S_OK.
    add(iface, "AddModule", [&o](const QVariantList& in) { return Reply({o.AddModule(in[0].toInt(), in[1].toString())}); });
    add(iface, "SelectModule", [&o](const QVariantList& in) { return Reply({o.SelectModule(in[0].toInt())}); });
    add(iface, "GetCurModule", [&o](const QVariantList&) { return Reply({o.GetCurModule()}); });
    add(iface, "ZQnPopupMenu", [&o](const QVariantList& in) {
        o.ZQnPopupMenu(in[0].toString(), in[1].toInt(), in[2].toInt());
        // Void methods reply S_OK with no out values.
        return Reply();
    });
    add(iface, "UserLogin", [&o](const QVariantList& in) {
        return Reply({o.UserLogin(in[0].toString(), in[1].toString(), in[2].toInt(), in[3].toInt())});
    });
    add(iface, "GetLoginStatus", [&o](const QVariantList&) { return Reply({o.GetLoginStatus()}); });
    add(iface, "GetUserInfo", [&o](const QVariantList& in) {
        const St_ScriptReturn answer = o.GetUserInfo(in[0].toString());
        // Unlike the other members, this reply's code is the answer's hr, and the value is sent as
        // a string.
        return port::BusReply{answer.hr, {answer.value.toString()}};
    });
    // On the bus, UserLogout returns Logout's result rather than nothing.
    add(iface, "UserLogout", [&o](const QVariantList&) { return Reply({o.Logout()}); });
    add(iface, "ReadPaper", [&o](const QVariantList& in) { return Reply({o.ReadPaper(in[0].toString(), in[1].toString())}); });
    add(iface, "RemovePaper", [&o](const QVariantList& in) {
        return Reply({o.RemovePaper(in[0].toString(), in[1].toString())});
    });
    add(iface, "ShowPopoDialog", [&o](const QVariantList& in) {
        // Another process's text is no markup of ours: shown as text (an address stays as given).
        const QString param = in[2].toString();
        // Only the URL kind passes the text unchanged. For any other kind, "<b>x</b>" is shown as
        // "&lt;b&gt;x&lt;/b&gt;", that is, as literal text.
        const QString text = param == QLatin1StringView(POPO_PARAM_URL) ? in[1].toString() : in[1].toString().toHtmlEscaped();
        o.ShowPopoDialog(in[0].toString(), text, param);
        return Reply();
    });
    add(iface, "ShowInfoDialog", [&o](const QVariantList& in) {
        o.ShowInfoDialog(in[0].toString(), in[1].toString(), in[2].toString(), in[3].toString(), in[4].toString(),
                         in[5].toString());
        return Reply();
    });
    add(iface, "get_app_name", [&o](const QVariantList&) { return Reply({o.GetAppName()}); });
    add(iface, "get_app_version", [&o](const QVariantList&) { return Reply({o.GetAppVersion()}); });

    add(OBJECTSAFETY_IFACE, "GetInterfaceSafetyOptions", [&o](const QVariantList& in) {
        std::uint32_t supported = 0;
        std::uint32_t enabled = 0;
        const HRESULT hr = o.GetInterfaceSafetyOptions(in[0].toString(), &supported, &enabled);
        // Both out values are sent even on failure, in which case they are still 0.
        return port::BusReply{hr, {supported, enabled}};
    });
    add(OBJECTSAFETY_IFACE, "SetInterfaceSafetyOptions", [&o](const QVariantList& in) {
        return port::BusReply{o.SetInterfaceSafetyOptions(in[0].toString(), in[1].toUInt(), in[2].toUInt()), {}};
    });
}

bool RegisterLumapostActivexClass(port::BusServer& server, ActivexLinks links)
{
    // Reads the interface description from the Qt resource; if it cannot be opened, nothing is
    // registered.
    QFile file(Latin(LUMAPOSTACTIVEX_XML));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The factory gives each bus instance its own copy of links.
    if (!server.RegisterClass(Latin(LUMAPOSTACTIVEX_CLASS), file.readAll(),
                              [links] { return std::make_unique<CLumapostActivexBus>(links); }))
        return false;
    // Set only after the server accepted the class, so the context's own instance exists only when
    // the bus class does.
    CClientContext::SetActivexClass(&CreateClientActivex);
    return true;
}
