#pragma once

// Local pages that show pictures from the web (the prompt's message, the paper browser's
// previews): their documents may load http(s) images and nothing else from the web.

class QWebEnginePage;

// Lets the page's local documents (files, "res" pages) load images from the web; every other
// web request of such a document (scripts, frames, style sheets, fetches, sockets) is refused.
// Documents that come from the web themselves keep the engine's rules. UI thread.
void AllowWebImages(QWebEnginePage* page);
