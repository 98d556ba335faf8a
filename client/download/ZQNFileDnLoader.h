#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>

#include "client/httpdn/FileDnLoader.h"
#include "port/BusObject.h"

class CFileDnControl;
class CFileDnMan;

namespace port {
class BusServer;
}

// The class ZQNFileDnLoader of the local server: a player opens one issue per object, gets the
// library's file or the partial file of the download the client runs for the URL, steers that
// shared download and reads the file itself. One more listener of the URL's control and a
// reader of its task; the control's reports go to the player as the signals of
// _IFileDnLoaderEvents. UI thread only.
class CFileDnLoader final : public port::BusObject, public IFileDnLoaderCallback {
public:
    explicit CFileDnLoader(CFileDnMan* manager);

    HRESULT Init(const QString& bszURL, std::uint32_t* lpParam, QString* bszLocalFile);
    HRESULT Uninit();
    HRESULT Start();
    HRESULT Stop();

    // From the URL's control.
    std::int32_t Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t dwParam2) override;
    std::int32_t OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress) override;

protected:
    void FinalRelease() override;

private:
    // The downloader the queue and read operations go to; null without a control.
    IFileDnLoader* Loader() const;
    // The manager while it exists; null once it has gone (a player may outlive it at exit).
    CFileDnMan* Manager() const;
    void AddMethods();

    CFileDnMan* m_pManager;                    // not owned; used only while m_managerAlive holds
    std::weak_ptr<const void> m_managerAlive;  // expires when the manager goes
    CFileDnControl* m_pControl = nullptr;      // one reference of our own while we listen on it
    QString m_url;
    bool m_initialised = false;
};

// Serves ZQNFileDnLoader on the server; false (reason in server.LastError()) when it cannot.
// manager is asked at each instance's making; none then, no instance.
bool RegisterFileDnLoaderClass(port::BusServer& server, std::function<CFileDnMan*()> manager);
