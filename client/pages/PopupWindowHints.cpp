#include "client/pages/PopupWindowHints.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <xcb/xcb.h>

namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

const char* const kPopupStates[] = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"};

xcb_connection_t* XcbConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Before the window is mapped: the states go into its _NET_WM_STATE, where Qt adds its own and
// the window manager reads them when it takes the window on.
void SetStatesOfUnmappedWindow(xcb_connection_t* connection, xcb_window_t id)
{
    const xcb_atom_t property = InternAtom(connection, "_NET_WM_STATE");
    if (property == XCB_ATOM_NONE)
        return;
    std::vector<xcb_atom_t> states;
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, property, XCB_ATOM_ATOM, 0, 1024), nullptr),
        &std::free);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        states.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
    }
    for (const char* name : kPopupStates) {
        const xcb_atom_t state = InternAtom(connection, name);
        if (state != XCB_ATOM_NONE && std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(connection);
}

// After the map request: the window manager may still be forgetting the window's states from
// its last hide when it takes the window on again, so the states are asked for once more, as for
// a mapped window (messages to the root window, handled after the map).
void AskStatesOfMappedWindow(xcb_connection_t* connection, xcb_window_t id)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t property = InternAtom(connection, "_NET_WM_STATE");
    if (!screen || property == XCB_ATOM_NONE)
        return;
    constexpr std::uint32_t kAdd = 1;
    constexpr std::uint32_t kFromApplication = 1;
    for (std::size_t i = 0; i < std::size(kPopupStates); i += 2) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = property;
        message.data.data32[0] = kAdd;
        message.data.data32[1] = InternAtom(connection, kPopupStates[i]);
        message.data.data32[2] = i + 1 < std::size(kPopupStates) ? InternAtom(connection, kPopupStates[i + 1]) : 0;
        message.data.data32[3] = kFromApplication;
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(connection);
}

// The show event comes before Qt maps the window; what is queued then runs after it.
class CPopupStates final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        xcb_connection_t* connection = XcbConnection();
        if (event->type() != QEvent::Show || watched != parent() || !connection)
            return false;
        auto* window = static_cast<QWidget*>(watched);
        SetStatesOfUnmappedWindow(connection, static_cast<xcb_window_t>(window->winId()));
        QTimer::singleShot(0, this, [window] {
            xcb_connection_t* c = XcbConnection();
            if (c && window->isVisible())
                AskStatesOfMappedWindow(c, static_cast<xcb_window_t>(window->winId()));
        });
        return false;
    }
};

} // namespace

void SetPopupWindowHints(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->installEventFilter(new CPopupStates(window));
}
