#pragma once

// XdndSource drags a list of URLs onto a window of a running app in a private X session and
// drops it there with the X drag-and-drop protocol (XDND), as a file manager does: enter,
// position, status, drop, finished; the data is handed over through the XdndSelection when the
// target asks for it. (What the app then shows is read with AccessibleControls.)

#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <xcb/xcb.h>

namespace vexa::test::app {

class XdndSource {
public:
    // Connects to the X server `display` (":N") with a window of its own.
    explicit XdndSource(const QString& display)
    {
        connection_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        window_ = xcb_generate_id(connection_);
        const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          mask);
        xcb_flush(connection_);
    }
    ~XdndSource()
    {
        if (connection_) {
            if (window_)
                xcb_destroy_window(connection_, window_);
            xcb_disconnect(connection_);
        }
    }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    bool isValid() const { return connection_ && !xcb_connection_has_error(connection_); }

    struct Outcome {
        bool accepted = false; // the target's last status took the drag
        bool dropped = false;  // the drop was sent (only when accepted)
        bool finished = false; // the target said it is done with the drop
        bool finishedAccepted = false;
        QString error;
    };

    // Drags `urls` (as text/uri-list) over the middle of the top-level window `target` (an id
    // as xdotool prints it) and drops them there when the target takes them; a drag it
    // refuses is left (XdndLeave) as a user who lets go would see it.
    Outcome drop(const QString& target, const QList<QUrl>& urls, int timeoutMs = 20000)
    {
        Outcome outcome;
        bool ok = false;
        const xcb_window_t window = xcb_window_t(target.toULong(&ok));
        if (!isValid() || !ok) {
            outcome.error = QStringLiteral("no X connection or no window");
            return outcome;
        }
        QByteArray data;
        for (const QUrl& url : urls)
            data += url.toEncoded() + "\r\n";
        data_ = data;
        const xcb_timestamp_t time = serverTime();
        xcb_set_selection_owner(connection_, window_, atom("XdndSelection"), time);

        // The window's middle in root coordinates.
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) {
            outcome.error = QStringLiteral("the window is gone");
            return outcome;
        }
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            connection_,
            xcb_translate_coordinates(connection_, window, root_, int16_t(geometry->width / 2),
                                      int16_t(geometry->height / 2)),
            nullptr);
        std::free(geometry);
        if (!at) {
            outcome.error = QStringLiteral("the window has no place on the screen");
            return outcome;
        }
        const int x = at->dst_x, y = at->dst_y;
        std::free(at);

        const QDeadlineTimer deadline(timeoutMs);
        send(window, "XdndEnter", {window_, 5u << 24, atom("text/uri-list"), 0, 0});
        // Two positions, as a moving pointer gives: the answer to the second is the one that
        // counts once the target has looked at the data.
        for (int step = 0; step < 2; ++step) {
            send(window, "XdndPosition",
                 {window_, 0, uint32_t((x + step) << 16 | (y + step)), time,
                  atom("XdndActionCopy")});
            const auto status = waitFor(window, "XdndStatus", deadline);
            if (!status) {
                outcome.error = QStringLiteral("no status from the target");
                return outcome;
            }
            outcome.accepted = (status->data.data32[1] & 1) != 0;
        }
        if (!outcome.accepted) {
            send(window, "XdndLeave", {window_, 0, 0, 0, 0});
            xcb_flush(connection_);
            return outcome;
        }
        send(window, "XdndDrop", {window_, 0, time, 0, 0});
        outcome.dropped = true;
        const auto finished = waitFor(window, "XdndFinished", deadline);
        if (finished) {
            outcome.finished = true;
            outcome.finishedAccepted = (finished->data.data32[1] & 1) != 0;
        } else {
            outcome.error = QStringLiteral("the target did not finish the drop");
        }
        return outcome;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    }

    // The server's time now: a property change on our window reports it.
    xcb_timestamp_t serverTime()
    {
        const xcb_atom_t property = atom("VEXA_TEST_TIME");
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, property, XCB_ATOM_STRING,
                            8, 0, "");
        xcb_flush(connection_);
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
                const xcb_timestamp_t time =
                    found ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
                std::free(event);
                if (found)
                    return time;
            }
            QThread::msleep(5);
        }
        return XCB_CURRENT_TIME;
    }

    void send(xcb_window_t to, const char* type, std::initializer_list<uint32_t> data)
    {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = to;
        message.type = atom(type);
        int i = 0;
        for (const uint32_t value : data)
            message.data.data32[i++] = value;
        xcb_send_event(connection_, 0, to, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

    // Answers the target's requests for the data until the client message `type` arrives.
    std::optional<xcb_client_message_event_t> waitFor(xcb_window_t from, const char* type,
                                                      const QDeadlineTimer& deadline)
    {
        const xcb_atom_t wanted = atom(type);
        while (!deadline.hasExpired()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const uint8_t kind = event->response_type & 0x7f;
                if (kind == XCB_SELECTION_REQUEST) {
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                } else if (kind == XCB_CLIENT_MESSAGE) {
                    const auto message = *reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (message.type == wanted && message.data.data32[0] == from) {
                        std::free(event);
                        return message;
                    }
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection_))
                return std::nullopt;
            QThread::msleep(5);
        }
        return std::nullopt;
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        xcb_selection_notify_event_t notify = {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_ATOM_NONE;
        const xcb_atom_t property =
            request.property != XCB_ATOM_NONE ? request.property : request.target;
        if (request.target == atom("text/uri-list")) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                request.target, 8, uint32_t(data_.size()), data_.constData());
            notify.property = property;
        } else if (request.target == atom("TARGETS")) {
            const xcb_atom_t targets[] = {atom("TARGETS"), atom("text/uri-list")};
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, 2, targets);
            notify.property = property;
        }
        xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    QByteArray data_;
};

} // namespace vexa::test::app
