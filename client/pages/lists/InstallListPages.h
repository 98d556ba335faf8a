#pragma once

// Fills the list pages' entries of PageMakers(): the download list, the library page and its
// FillTree, the exit dialog and the task-properties page of page script.

#include <cstdint>
#include <functional>

#include "client/pages/lists/LocalPaperDlg.h"

class CFileDnMan;
class CLocalPaperLibrary;

// Where the pages find the download manager, the library and the platform; each asked when
// used (null: none).
struct St_ListPagesLinks {
    std::function<CFileDnMan*()> manager;
    std::function<CLocalPaperLibrary*()> library;
    St_LocalPaperDlgLinks libraryPage;
};

// With the client context's objects.
void InstallListPages();
void InstallListPages(St_ListPagesLinks links);
