#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

// Sets the system's language variables for one test and puts them back afterwards.
class SystemLanguages {
public:
    explicit SystemLanguages(const char* language, const char* lang = "C.UTF-8")
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            saved_.append({name, qgetenv(name)});
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", lang);
        if (language)
            qputenv("LANGUAGE", language);
        else
            qunsetenv("LANGUAGE");
    }
    ~SystemLanguages()
    {
        for (const auto& [name, value] : saved_) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

private:
    QList<std::pair<const char*, QByteArray>> saved_;
};
