#pragma once

// Fills PageMakers() with the pages of the program, once at start-up before the main window.
void InstallPages();
