/*
 * Runs the external updater if one is registered. The updater's folder comes from a local-machine
 * registry value, and the updater library is loaded from that folder. Its entry point is then
 * called with the configured upgrade parameter, or an empty one when there is no config. Any
 * missing piece ends the check silently.
 */
#include "client/shell/app/UpdateCheck.h"

#include <QLibrary>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/shell/app/VXClientDefs.h"
#include "port/Registry.h"

namespace {

using CheckUpdateWFunction = void (*)(const char16_t* param);

} // namespace

void CheckForUpdate()
{
    const port::RegistryKey key(QString::fromLatin1(UPDATER_KEY), port::RegistryScope::LocalMachine);
    const std::optional<QString> value = key.IsValid() ? key.ReadString(QString::fromLatin1(UPDATER_PATH_VALUE)) : std::nullopt;
    // The value is read into a buffer of MAX_PATH characters.
    if (!value || value->isEmpty() || value->size() >= MAX_PATH)
        return;
    QString folder = *value;
    // A slash is appended when missing, so the library name joins the folder correctly.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QLibrary library(folder + QLatin1String(UPDATER_LIBRARY));
    if (!library.load())
        return;
    if (auto check = reinterpret_cast<CheckUpdateWFunction>(library.resolve(UPDATER_ENTRY))) {
        const QString param = g_pClientConfig ? g_pClientConfig->UpgradeParam : QString();
        // utf16() returns a zero-terminated buffer that stays valid while param lives, which
        // covers the call.
        check(reinterpret_cast<const char16_t*>(param.utf16()));
    }
    // The library is unloaded as soon as the entry returns, so nothing of it may keep running
    // afterwards.
    library.unload();
}
