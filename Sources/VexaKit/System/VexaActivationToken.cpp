/*
 * Obtains xdg-activation tokens from a Wayland compositor or from the process environment.
 * request() opens a connection of its own and blocks while it waits first for the globals, then
 * for the token. requestForInput() works on the caller's connection without waiting; its callback
 * runs when that connection's events are dispatched. Listeners reach their state through the data
 * pointer, which is a Client on the stack for the first and a heap InputToken for the second.
 */
#include "VexaActivationToken.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <wayland-client.h>

namespace VexaActivationToken {

namespace {

// One short client: every object it makes is destroyed, and the connection closed, with it.
struct Client {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_callback* sync = nullptr;
    xdg_activation_v1* activation = nullptr;
    xdg_activation_token_v1* token = nullptr;
    bool synced = false;
    bool done = false;
    QString text;

    Client() = default;
    // Listeners hold this object's address and the destructor releases its pointers, so a copy
    // would release them twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client()
    {
        // request() can return after any step, so each pointer may still be null. The proxies must
        // go before the display they belong to.
        if (token)
            xdg_activation_token_v1_destroy(token);
        if (activation)
            xdg_activation_v1_destroy(activation);
        if (sync)
            wl_callback_destroy(sync);
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            // The destroy requests go out before the connection closes.
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    // Reads and dispatches the compositor's events until `finished` holds; false when the
    // connection fails or the deadline passes first.
    template <typename Finished> bool dispatchUntil(Finished finished, QDeadlineTimer deadline)
    {
        while (!finished()) {
            // Non-zero means events are already queued. They are dispatched first, and the
            // condition is tested again because they may have met it.
            if (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0)
                    return false;
                continue;
            }
            // Requests must leave before the wait, or the compositor has nothing to answer. EAGAIN
            // only means the socket is full. After a successful prepare, each path must either
            // read or cancel.
            if (wl_display_flush(display) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display);
                return false;
            }
            pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
            // The remaining time is taken anew on each round, so unrelated events don't extend the
            // wait. Once it reaches 0, poll only checks and returns.
            const int ready = ::poll(&descriptor, 1, int(deadline.remainingTime()));
            if (ready <= 0) {
                wl_display_cancel_read(display);
                // A signal is no failure: the read was cancelled above, so the loop can prepare a
                // new one.
                if (ready < 0 && errno == EINTR)
                    continue;
                return false;
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                return false;
        }
        return true;
    }
};

void announceGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t /*version*/)
{
    auto* client = static_cast<Client*>(data);
    // Binds only the first match, at version 1.
    if (!client->activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        client->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Nothing to do on removal, but libwayland aborts when an event arrives for a null listener entry.
void removeGlobal(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener{announceGlobal, removeGlobal};

void synced(void* data, wl_callback*, uint32_t)
{
    static_cast<Client*>(data)->synced = true;
}

const wl_callback_listener syncListener{synced};

void tokenDone(void* data, xdg_activation_token_v1*, const char* token)
{
    auto* client = static_cast<Client*>(data);
    // Copies the text, since the argument is valid only during the event.
    client->text = QString::fromUtf8(token);
    client->done = true;
}

const xdg_activation_token_v1_listener tokenListener{tokenDone};

} // namespace

// An empty result stands for every failure: no display name, no connection, no activation global,
// or a timeout.
QString request(const QString& waylandDisplay, int timeoutMs)
{
    if (waylandDisplay.isEmpty())
        return {};
    // Both waits share this deadline: of 1000 ms, 300 spent on the globals leave 700 for the
    // token.
    const QDeadlineTimer deadline(timeoutMs);
    Client client;
    client.display = wl_display_connect(QFile::encodeName(waylandDisplay).constData());
    if (!client.display)
        return {};
    // The compositor's globals, up to the answer of a sync that follows their announcement.
    client.registry = wl_display_get_registry(client.display);
    wl_registry_add_listener(client.registry, &registryListener, &client);
    client.sync = wl_display_sync(client.display);
    wl_callback_add_listener(client.sync, &syncListener, &client);
    if (!client.dispatchUntil([&] { return client.synced; }, deadline) || !client.activation)
        return {};
    // A token for no surface and no input event.
    client.token = xdg_activation_v1_get_activation_token(client.activation);
    xdg_activation_token_v1_add_listener(client.token, &tokenListener, &client);
    xdg_activation_token_v1_commit(client.token);
    if (!client.dispatchUntil([&] { return client.done; }, deadline))
        return {};
    return client.text;
}

namespace {

// One token asked for on a caller's connection; it goes with the compositor's answer.
struct InputToken {
    xdg_activation_token_v1* token = nullptr;
    std::function<void(const QString&)> done;
};

void inputTokenDone(void* data, xdg_activation_token_v1*, const char* text)
{
    auto* request = static_cast<InputToken*>(data);
    // The callback is moved out and the request deleted before the call, so the callback may start
    // another request and nothing here touches freed memory.
    xdg_activation_token_v1_destroy(request->token);
    const auto done = std::move(request->done);
    delete request;
    if (done)
        done(QString::fromUtf8(text));
}

const xdg_activation_token_v1_listener inputTokenListener{inputTokenDone};

} // namespace

void requestForInput(xdg_activation_v1* activation, wl_surface* surface, wl_seat* seat,
                     uint32_t serial, std::function<void(const QString& token)> done)
{
    if (!activation) {
        // Without the protocol the callback runs inside this call, with an empty text.
        if (done)
            done({});
        return;
    }
    // inputTokenDone() owns this object from here on and deletes it.
    auto* request =
        new InputToken{xdg_activation_v1_get_activation_token(activation), std::move(done)};
    xdg_activation_token_v1_add_listener(request->token, &inputTokenListener, request);
    // Serial and surface must be set before the commit; without a seat the serial is ignored.
    if (seat)
        xdg_activation_token_v1_set_serial(request->token, serial, seat);
    if (surface)
        xdg_activation_token_v1_set_surface(request->token, surface);
    xdg_activation_token_v1_commit(request->token);
}

QString takeProvided()
{
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    // Removing the variable makes the token single-use: later calls get an empty text, and child
    // processes started afterwards don't inherit it.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    return token;
}

const wl_interface* interface()
{
    return &xdg_activation_v1_interface;
}

} // namespace VexaActivationToken
