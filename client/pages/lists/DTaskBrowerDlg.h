#pragma once

// The HTML task strip above the download list: create, start, pause, delete and properties
// links, enabled as the owner's selection allows.

#include "client/pages/DHtmlDialogEx.h"

class CFileDnloadDlg;

class CDTaskBrowerDlg final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    explicit CDTaskBrowerDlg(QWidget* parent);

    void SetOwner(CFileDnloadDlg* owner) { m_pOwner = owner; }
    // Sets the disabled state of the links from the owner's IsCommandEnabled.
    void UpdateButtons();
    bool IsLoaded() const { return m_loaded; }

    void OnOK() override {}
    void OnCancel() override {}

protected:
    void OnDocumentComplete(const QUrl& url) override;

private:
    // Runs the owner's command when IsCommandEnabled(command) allows it (command -1: always).
    void Gated(int command, void (CFileDnloadDlg::*handler)());

    CFileDnloadDlg* m_pOwner = nullptr;
    bool m_loaded = false;
};
