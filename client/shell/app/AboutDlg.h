#pragma once

#include <QDialog>

class QLabel;

// The about box: product name, program icon, our notice, and "产品号:" before control 1018,
// which shows "1.0-" followed by the client's version.
class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    QLabel* VersionLabel() const { return m_version; }

private:
    QLabel* m_version = nullptr;
};
