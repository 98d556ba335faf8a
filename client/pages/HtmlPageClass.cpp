/*
 * Holds the fixed table of HTML page classes and finds rows by exact, case-sensitive class name.
 * The rows sit in a static array, so the returned span and pointers stay valid for the program's
 * lifetime.
 */
#include "client/pages/HtmlPageClass.h"

#include <algorithm>
#include <array>

#include "client/pages/PagesDef.h"

namespace {

using enum PageKeyAction;

// Columns: class name, template id, HTML id, host flags, external, Enter action, Esc action,
// deletes itself.
constexpr std::array<St_HtmlPageClass, 10> kClasses{{
    {"CVXClientToolbar", 108, 109, 0x4000D, true, Nothing, Nothing, false},
    {"CVXDHtmlDialogToolbar", 124, 125, 0x4000C, false, Nothing, Nothing, false},
    {"CVXConfigDialog", 122, 123, 0x4000C, true, Nothing, Nothing, true},
    {"CAddTaskDlg", 157, 132, 0xC, false, Framework, Framework, false},
    {"CHtmlTaskInfoDialog", 143, 144, 0xC, false, Nothing, CloseWindow, true},
    {"CDTaskBrowerDlg", 145, 146, 0x4000D, true, Nothing, Nothing, false},
    {"CHtmlPopoDialog", IDD_POPO_DIALOG, 119, 0xC, false, Nothing, CloseWindow, true},
    {"CLocalPaperToolbar", 126, 127, 0xC, false, Nothing, Nothing, false},
    {"CPaperBrowerDlg", 114, 115, 0xC, true, Nothing, Nothing, false},
    {"CVXDHtmlDialog", 110, 111, 0x40004, true, Nothing, Nothing, true},
}};

} // namespace

std::span<const St_HtmlPageClass> HtmlPageClasses()
{
    return kClasses;
}

const St_HtmlPageClass* FindHtmlPageClass(std::string_view className)
{
    // Linear search; the first row whose name matches exactly wins, and nullptr is returned when
    // none does.
    const auto it = std::find_if(kClasses.begin(), kClasses.end(),
                                 [&](const St_HtmlPageClass& c) { return c.className == className; });
    return it == kClasses.end() ? nullptr : &*it;
}
