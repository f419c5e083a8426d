#include "UDisksClient.h"

#include <cstdio>
#include <dbus/dbus.h>

namespace diskutil::udisks {

namespace {

const char* const kService = "org.freedesktop.UDisks2";
const char* const kBlockPrefix = "/org/freedesktop/UDisks2/block_devices/";
// Polkit may ask the user for a password: allow the call to wait for that.
const int kTimeoutMs = 120000;

// UDisks names block objects after the kernel name, with every other character than
// letters and digits written as _xx.
std::string objectPath(const std::string& kname)
{
    std::string path = kBlockPrefix;
    for (unsigned char c : kname) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            path += escaped;
        }
    }
    return path;
}

class Bus {
public:
    Bus()
    {
        dbus_error_init(&error_);
        connection_ = dbus_bus_get(DBUS_BUS_SYSTEM, &error_);
        if (!connection_) {
            failure_ = std::string("UDisks2 is not reachable on the system bus: ") +
                       (dbus_error_is_set(&error_) ? error_.message : "no connection");
            dbus_error_free(&error_);
        }
    }
    ~Bus()
    {
        if (connection_)
            dbus_connection_unref(connection_);
    }
    bool ok() const { return connection_ != nullptr; }
    const std::string& failure() const { return failure_; }

    // Calls a method that takes one empty a{sv} of options; returns the reply or null.
    DBusMessage* callWithOptions(const std::string& path, const char* interface, const char* method,
                                 std::string* errorText)
    {
        DBusMessage* message =
            dbus_message_new_method_call(kService, path.c_str(), interface, method);
        if (!message) {
            *errorText = "out of memory";
            return nullptr;
        }
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(message, &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        dbus_message_iter_close_container(&args, &dict);
        return send(message, errorText);
    }

    // Reads an object-path property.
    std::string objectPathProperty(const std::string& path, const char* interface,
                                   const char* property, std::string* errorText)
    {
        DBusMessage* message = dbus_message_new_method_call(
            kService, path.c_str(), "org.freedesktop.DBus.Properties", "Get");
        const char* iface = interface;
        const char* prop = property;
        dbus_message_append_args(message, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                                 DBUS_TYPE_INVALID);
        DBusMessage* reply = send(message, errorText);
        if (!reply)
            return {};
        std::string value;
        DBusMessageIter it, variant;
        if (dbus_message_iter_init(reply, &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_OBJECT_PATH) {
                const char* text = nullptr;
                dbus_message_iter_get_basic(&variant, &text);
                value = text ? text : "";
            }
        }
        dbus_message_unref(reply);
        return value;
    }

private:
    DBusMessage* send(DBusMessage* message, std::string* errorText)
    {
        dbus_message_set_allow_interactive_authorization(message, TRUE);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection_, message, kTimeoutMs, &error);
        dbus_message_unref(message);
        if (!reply) {
            *errorText = dbus_error_is_set(&error) ? error.message : "no reply from UDisks2";
            dbus_error_free(&error);
        }
        return reply;
    }

    DBusConnection* connection_ = nullptr;
    DBusError error_;
    std::string failure_;
};

Reply simpleCall(const std::string& path, const char* interface, const char* method)
{
    Bus bus;
    if (!bus.ok())
        return {false, bus.failure()};
    std::string errorText;
    DBusMessage* reply = bus.callWithOptions(path, interface, method, &errorText);
    if (!reply)
        return {false, errorText};
    Reply result{true, {}};
    const char* text = nullptr;
    DBusError error;
    dbus_error_init(&error);
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text)
        result.value = text;
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return result;
}

} // namespace

Reply mount(const std::string& kname)
{
    return simpleCall(objectPath(kname), "org.freedesktop.UDisks2.Filesystem", "Mount");
}

Reply unmount(const std::string& kname)
{
    return simpleCall(objectPath(kname), "org.freedesktop.UDisks2.Filesystem", "Unmount");
}

Reply deleteLoop(const std::string& kname)
{
    return simpleCall(objectPath(kname), "org.freedesktop.UDisks2.Loop", "Delete");
}

Reply ejectDrive(const std::string& kname)
{
    std::string drive;
    {
        Bus bus;
        if (!bus.ok())
            return {false, bus.failure()};
        std::string errorText;
        drive = bus.objectPathProperty(objectPath(kname), "org.freedesktop.UDisks2.Block", "Drive",
                                       &errorText);
        if (drive.empty() || drive == "/")
            return {false, errorText.empty() ? "UDisks2 knows no drive for " + kname : errorText};
    }
    Reply off = simpleCall(drive, "org.freedesktop.UDisks2.Drive", "PowerOff");
    if (off.ok)
        return off;
    Reply eject = simpleCall(drive, "org.freedesktop.UDisks2.Drive", "Eject");
    return eject.ok ? eject : off;
}

} // namespace diskutil::udisks
