#pragma once

class QNetworkAccessManager;

// The process's shared network session: one QNetworkAccessManager for the application's main
// thread, owned by the application object (so it goes away with it, never after it). Requests
// that must outlive the view that started them are sent through it.
namespace VexaNetworkSession {

// Needs a QCoreApplication; call it on the main thread.
QNetworkAccessManager& shared();

} // namespace VexaNetworkSession
