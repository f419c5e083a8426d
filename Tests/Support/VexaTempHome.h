#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <utility>

namespace vexa::test {

// Points HOME and the XDG folders (config, data, cache, state) at a fresh temporary folder for
// the lifetime of the object, and restores the previous values afterwards.
class TempHome {
public:
    TempHome()
    {
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            saved_.append({name, qgetenv(name)});
        }
        qputenv("HOME", dir_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", (dir_.path() + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_STATE_HOME", (dir_.path() + QStringLiteral("/.local/state")).toUtf8());
    }
    ~TempHome()
    {
        for (const auto& [name, value] : saved_) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QList<std::pair<const char*, QByteArray>> saved_;
};

} // namespace vexa::test
