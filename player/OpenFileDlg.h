#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// Asks for the issue file path or URL to open (dialog 130).
class COpenFileDlg final : public QDialog {
    Q_OBJECT

public:
    explicit COpenFileDlg(QWidget* parent = nullptr);

    // The chosen path or URL, once the dialog ended with OK.
    const QString& GetPath() const { return m_path; }

    QLineEdit* GetInputEdit() const { return m_edit; }
    QPushButton* GetOkButton() const { return m_ok; }
    QPushButton* GetBrowseButton() const { return m_browse; }

private slots:
    void OnBnClickedOk();
    void OnBnClickedBrowse();
    void OnEnChangeInput();

private:
    QString m_path;
    QString m_input;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_browse = nullptr;
};
