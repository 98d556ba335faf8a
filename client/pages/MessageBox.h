#pragma once

// The pages' message boxes, as the framework's: buttons and icon in one flag word, the chosen
// button as the result. Tests answer every box through the hook instead of showing it.

#include <functional>

#include <QString>

class QWidget;

inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;

inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a modal box; an empty caption shows the product name (string 103). IDOK, IDCANCEL,
// IDYES or IDNO (PagesDef.h); closing the box answers IDCANCEL (IDNO for Yes/No).
int PageMessageBox(QWidget* parent, const QString& text, const QString& caption = {}, unsigned flags = MB_OK);

// Tells the user that settings were not stored: failures names each file with the system's reason.
void ShowSettingsNotSaved(QWidget* parent, const QString& failures);

// Replaces the box (tests); an empty hook shows real boxes again. UI thread only.
using MessageBoxHook = std::function<int(const QString& text, const QString& caption, unsigned flags)>;
void SetMessageBoxHook(MessageBoxHook hook);
