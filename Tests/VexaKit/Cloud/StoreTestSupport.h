#pragma once

#include "Cloud/VexaCreditsAccountStore.h"
#include "CreditsTestSupport.h"
#include "VexaTestSupport.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace credits_test {

// A store over a manager with a private token file and a local gateway, with a clock the test
// moves, a sleeper that moves it (at once, or when the test releases a held sleep) and a
// browser that only records what it was asked to open.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexa::test::coreApplication();
        VexaCreditsAccountStore::Services services;
        services.clock = [this] { return now; };
        services.sleeper = [this](qint64 seconds, std::function<void()> wake) {
            sleeps.append(seconds);
            now = now.addSecs(seconds);
            if (holdSleeps) {
                heldWake = std::move(wake);
                return;
            }
            QTimer::singleShot(0, store.get(), std::move(wake));
        };
        services.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            if (onOpen)
                onOpen(url);
        };
        store = std::make_unique<VexaCreditsAccountStore>(manager, services);
    }

    // Runs the event loop until `condition` holds (at most 20 s).
    bool waitFor(const std::function<bool()>& condition)
    {
        return vexa::test::processEventsUntil(condition, 20000);
    }
    // Lets queued work run for a moment (for checks that something does NOT happen).
    void settle(int ms = 300)
    {
        vexa::test::processEventsUntil([] { return false; }, ms);
    }
    bool refreshed()
    {
        bool done = false;
        store->refresh([&done] { done = true; });
        return waitFor([&done] { return done; });
    }
    // Serves `profile` (JSON) as the account and an empty provider list.
    void serveAccount(const QByteArray& profile)
    {
        gateway.setReply("GET", "/v1/me", json(200, profile));
        gateway.setReply("GET", "/v1/ai/models",
                         json(200, R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})"));
    }
    int requestsTo(const QByteArray& path) const
    {
        int n = 0;
        for (const auto& r : gateway.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    Sandbox sandbox;
    QTemporaryDir folder;
    vexa::test::TestHttpServer gateway;
    std::shared_ptr<VexaCreditsAccountManager> manager =
        managerFor(folder.path(), gateway.baseUrl());
    QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    QList<qint64> sleeps;
    bool holdSleeps = false;
    std::function<void()> heldWake;
    QList<QUrl> opened;
    std::function<void(const QUrl&)> onOpen;
    std::unique_ptr<VexaCreditsAccountStore> store;
};

} // namespace credits_test
