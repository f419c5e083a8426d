#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <optional>

namespace vexa::test {

// Sets (or, with none, removes) an environment variable of this process for one scope and puts
// the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : ScopedEnv(name)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Leaves the variable as it is, free to be changed within the scope, and restores it
    // afterwards.
    explicit ScopedEnv(const char* name) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// Points HOME and the XDG folders (config, data, cache, state) at a fresh temporary folder for
// the lifetime of the object, and restores the previous values afterwards.
class TempHome {
public:
    TempHome() = default;
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }

private:
    QByteArray below(const char* relative) const
    {
        return (dir_.path() + QLatin1Char('/') + QLatin1String(relative)).toUtf8();
    }

    QTemporaryDir dir_;
    ScopedEnv home_{"HOME", dir_.path().toUtf8()};
    ScopedEnv config_{"XDG_CONFIG_HOME", below(".config")};
    ScopedEnv data_{"XDG_DATA_HOME", below(".local/share")};
    ScopedEnv cache_{"XDG_CACHE_HOME", below(".cache")};
    ScopedEnv state_{"XDG_STATE_HOME", below(".local/state")};
};

} // namespace vexa::test
