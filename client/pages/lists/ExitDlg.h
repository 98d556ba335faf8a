#pragma once

// The exit confirmation: shown while the profile value "ConfirmClose" is 0; OK writes the
// "do not ask again" box into it, Cancel writes nothing.

#include <QDialog>

class QCheckBox;

class CExitDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CExitDlg(QWidget* parent);

    // Reads "ConfirmClose" into the box.
    void OnInitDialog();
    int DoModal();
    QCheckBox* NoAskBox() const { return m_noAsk; }

    void accept() override; // OK

private:
    QCheckBox* m_noAsk = nullptr;
};
