#pragma once

// The class LumapostActivex on the bus: each instance is a script object of its own over the
// same client, called as the bus (no session code). OnUserStateChange is not on the bus: its
// value is a function of a page's script, which cannot cross to another process.

#include "client/pages/script/LumapostActivex.h"
#include "port/BusObject.h"

namespace port {
class BusServer;
}

class CLumapostActivexBus final : public port::BusObject {
public:
    explicit CLumapostActivexBus(ActivexLinks links);

private:
    CLumapostActivex m_object;
};

// Serves the class on the bus (links: what its instances work on) and, once it is served, lets
// the client context make its own instance with it; false when the server refuses it.
bool RegisterLumapostActivexClass(port::BusServer& server, ActivexLinks links = ClientContextLinks);
