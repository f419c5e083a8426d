#pragma once

#include "Cloud/VexaCreditsAccountManager.h"
#include "VexaTestEnv.h"
#include "VexaTestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace credits_test {

// A private home (no stored language choice, no user defaults, no token files) with the
// interface language given by the system variables, and no account variables set.
class Sandbox {
public:
    explicit Sandbox(const char* language = "en")
        : language_("LANGUAGE", QByteArray(language)), lang_("LANG", QByteArray("C.UTF-8"))
    {
    }

    QString home() const { return home_.path(); }
    // ~/.local/share: the Application Support folder.
    QString support() const { return home_.path() + QStringLiteral("/.local/share"); }

private:
    vexa::test::TempHome home_;
    vexa::test::ScopedEnv all_{"LC_ALL", std::nullopt};
    vexa::test::ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
    vexa::test::ScopedEnv language_;
    vexa::test::ScopedEnv lang_;
    vexa::test::ScopedEnv accountDir_{"CORVANTON_ACCOUNT_DIR", std::nullopt};
    vexa::test::ScopedEnv seoDir_{"CORVANTSEO_ACCOUNT_DIR", std::nullopt};
    vexa::test::ScopedEnv apiUrl_{"CORVANTON_API_URL", std::nullopt};
};

// The error a call throws; fails the test when it throws none or another type.
template <typename Error> std::optional<Error> thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

// A manager whose token file lives in a temporary folder and whose gateway is `gateway`.
inline std::shared_ptr<VexaCreditsAccountManager> managerFor(const QString& folder,
                                                             const QString& gateway)
{
    return std::make_shared<VexaCreditsAccountManager>(folder, std::nullopt, gateway);
}

inline QString tokenKeyFor(const QString& gateway)
{
    return QStringLiteral("account-token ") + gateway;
}

// The JSON object in a file; empty when it cannot be read.
inline QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline void writeObject(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(object).toJson());
}

inline unsigned modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

inline vexa::test::HttpReply json(int status, const QByteArray& body)
{
    return vexa::test::HttpReply::json(status, body);
}

} // namespace credits_test
