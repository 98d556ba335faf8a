#pragma once

// The HTML page classes and the settings in which they differ.

#include <cstdint>
#include <span>
#include <string_view>

// What Enter (OK) and Esc (Cancel) do in a page.
enum class PageKeyAction {
    Nothing,
    CloseWindow,
    Framework, // the dialog's own handling (modal: ends the loop)
};

struct St_HtmlPageClass {
    std::string_view className;
    int templateId = 0;
    int htmlId = 0; // 0: the page decides later (a URL, a file or an id set when it opens)
    std::uint32_t hostFlags = 0;
    bool external = false; // page script sees the client's script object as window.external
    PageKeyAction onOk = PageKeyAction::Nothing;
    PageKeyAction onCancel = PageKeyAction::Nothing;
    bool deletesItself = false;
};

std::span<const St_HtmlPageClass> HtmlPageClasses();
// The row of that class; null when there is none.
const St_HtmlPageClass* FindHtmlPageClass(std::string_view className);
