#pragma once

// The one web profile every page shares: in memory only, the "res" handler, the
// window.external proxy, no hand-over of unknown schemes to the desktop, and the pages' font
// for every generic family.

class QWebEngineProfile;

QWebEngineProfile* SharedPageProfile(); // UI thread; created on first use

// Deletes every page left without an owner (toasts, pages whose deletion is still posted); for
// the end of a program, after its last loop and before the application object goes.
void DeleteRemainingPages();
