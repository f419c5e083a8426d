/*
 * Binds gtk_shell1 over the Wayland connection Qt already has, then gives each dialog's surface a
 * gtk_surface1 role that carries the modal mark until the dialog is hidden. The binding is made on
 * first use and shared by later dialogs. A dialog must already be visible when it is marked, and
 * where the display, surface or shell is missing the call returns quietly.
 */
#include "Platform/DiskDialogModality.h"

#include "gtk-shell-client-protocol.h"

#include <QGuiApplication>
#include <QObject>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

namespace DiskDialogModality {

namespace {

// GNOME Shell's gtk_shell1 on Qt's connection, bound once, on an event queue of its own (its
// few events go unread: nothing here listens to them).
struct Shell {
    wl_event_queue* queue = nullptr;
    gtk_shell1* shell = nullptr;
    uint32_t version = 0;
};

// Blocks for one round trip: the compositor announces its globals before it answers the sync, so
// on return the shell is either bound or not on offer.
Shell bind(wl_display* display)
{
    Shell shell;
    shell.queue = wl_display_create_queue(display);
    // The registry made through this wrapper starts out on the private queue. Moved there only
    // after its creation, it could have its first events land on Qt's queue.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), shell.queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface,
           uint32_t version) {
            auto* found = static_cast<Shell*>(data);
            if (std::strcmp(interface, gtk_shell1_interface.name) != 0 || found->shell)
                return;
            // Binding above the offered version is a protocol error, so an offer of 3 binds 3,
            // while an offer of 5 binds 4.
            found->version = std::min<uint32_t>(version, 4);
            found->shell = static_cast<gtk_shell1*>(
                wl_registry_bind(registry, name, &gtk_shell1_interface, found->version));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &shell);
    wl_display_roundtrip_queue(display, shell.queue);
    // The listener's data points at the local Shell, so the registry must go before this function
    // returns.
    wl_registry_destroy(registry);
    return shell;
}

} // namespace

void markModal(QWindow* dialog)
{
    if (!dialog || !dialog->isVisible() ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration(
                                 QByteArrayLiteral("wl_display")))
                           : nullptr;
    auto* surface = native ? static_cast<wl_surface*>(native->nativeResourceForWindow(
                                 QByteArrayLiteral("surface"), dialog))
                           : nullptr;
    if (!display || !surface)
        return;
    // A failed bind is kept too, so a compositor without gtk_shell1 is asked only once.
    static const Shell shell = bind(display);
    if (!shell.shell)
        return;
    gtk_surface1* role = gtk_shell1_get_gtk_surface(shell.shell, surface);
    gtk_surface1_set_modal(role);
    // Requests wait in a client-side buffer; the flush sends the modal mark now.
    wl_display_flush(display);
    wl_display_dispatch_queue_pending(display, shell.queue);
    // The record goes when the dialog is hidden (or gone).
    auto* record = new QObject(dialog);
    // The release request exists from version 4 and tells the compositor; below that, only the
    // client's proxy is destroyed.
    const auto release = [role, record, version = shell.version] {
        if (version >= 4)
            gtk_surface1_release(role);
        else
            gtk_surface1_destroy(role);
        // Deferred because the slot running now has the record as its context; the connection goes
        // with it.
        record->deleteLater();
    };
    QObject::connect(dialog, &QWindow::visibleChanged, record, [release](bool visible) {
        if (!visible)
            release();
    });
}

} // namespace DiskDialogModality
