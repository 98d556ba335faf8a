#pragma once

// The option dialog of the tray menu: autostart with the desktop session and no question on exit.

#include <QDialog>

class QCheckBox;

class CSetOptionDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CSetOptionDlg(QWidget* parent = nullptr);

    // OK: the autostart entry and "ConfirmClose" as checked; Esc and the close box write nothing.
    void accept() override;

    QCheckBox* AutoRunBox() const { return m_pAutoRun; }
    QCheckBox* NoConfirmCloseBox() const { return m_pNoConfirmClose; }

private:
    QCheckBox* m_pAutoRun = nullptr;
    QCheckBox* m_pNoConfirmClose = nullptr;
};
