/*
 * Checks the bridge in two layers. The plain tests call its pure helpers (risk check, string
 * literal, script builders, compact formatting) and compare the returned text, with no browser.
 * The fixture tests run the built scripts in one shared headless Chromium: a script goes to the
 * isolated world, its JSON answer is parsed, and the page's own world is then read to confirm the
 * effect. Both worlds see the same DOM but not each other's variables. Page state and element
 * references carry over from call to call, so each browser test opens its fixture page first and
 * the order of steps inside a test matters.
 */
#include "Cloud/VexaWebPageAgentBridge.h"

#include "HeadlessChromium.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

namespace bridge = VexaWebPageAgentBridge;

namespace {

// Text that does not parse, or whose top level is not an object, becomes an empty object. Lookups
// on it then give undefined values instead of failing here, so the checks that follow have to
// notice.
QJsonObject object(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// A value that is not an array gives an empty list. An element that is not a string becomes an
// empty string, so positions and the element count stay as they were in the JSON.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const auto& element : value.toArray())
        list.append(element.toString());
    return list;
}

QString fixtureUrl(const char* name)
{
    return QUrl::fromLocalFile(
               QDir(QStringLiteral(VEXA_TEST_FIXTURES_DIR)).filePath(QLatin1String(name)))
        .toString();
}

} // namespace

TEST(VexaWebPageAgentBridge, RiskCheck)
{
    // Several rows come in pairs that mark a boundary. "payment" as a bare target is not risky,
    // but as an attribute value or inside the label "Confirm payment" it is. "Quick send" is risky
    // while "#sender-info" and "Ordering info" are not. The "@e4" rows show that a reference is
    // judged by its element text, even when the given label is the harmless "open".
    const struct {
        QString target;
        std::optional<QString> label;
        std::optional<QString> element;
        bool risky;
    } cases[] = {
        {QStringLiteral("  "), std::nullopt, std::nullopt, false},
        {QStringLiteral("GÖNDER"), std::nullopt, std::nullopt, true},
        {QStringLiteral("#x"), QStringLiteral("Quick send"), std::nullopt, true},
        {QStringLiteral("[data-action=payment]"), std::nullopt, std::nullopt, true},
        {QStringLiteral("payment"), std::nullopt, std::nullopt, false},
        {QStringLiteral("text=Sender info"), std::nullopt, std::nullopt, true}, // "=" glues
        {QStringLiteral("#sender-info"), std::nullopt, std::nullopt, false},
        {QStringLiteral("@e4"), std::nullopt, QStringLiteral("Send now"), true},
        {QStringLiteral("@e4"), QStringLiteral("open"), QStringLiteral("Reply all"), true},
        {QStringLiteral("button[aria-label=\"Gönder\"]"), std::nullopt, std::nullopt, true},
        {QStringLiteral("#composer-send-button"), std::nullopt, std::nullopt, true},
        {QStringLiteral("a"), QStringLiteral("\"Delete\""), std::nullopt, true},
        {QStringLiteral("Satın Al"), std::nullopt, std::nullopt, true},
        {QStringLiteral("#buy-now"), std::nullopt, std::nullopt, false},
        {QStringLiteral("#x"), QStringLiteral("Confirm payment"), std::nullopt, true},
        {QStringLiteral("#x"), QStringLiteral("Ordering info"), std::nullopt, false},
    };
    // The failure message prints all three inputs, since the rows have no names. An absent label
    // or element prints as an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(bridge::isRiskyAction(c.target, c.label, c.element), c.risky)
            << c.target.toStdString() << " / " << c.label.value_or(QString()).toStdString() << " / "
            << c.element.value_or(QString()).toStdString();
}

TEST(VexaWebPageAgentBridge, StringLiteral)
{
    // A null string must still give a complete literal of two quotes, because the result is placed
    // into script source where an expression is required.
    EXPECT_EQ(bridge::jsonStringLiteral(QString()), QStringLiteral("\"\""));
    EXPECT_EQ(bridge::jsonStringLiteral(QStringLiteral("a\"b\\c\nd")),
              QStringLiteral("\"a\\\"b\\\\c\\nd\""));
    // U+2028 and U+2029 are valid inside JSON strings, but JavaScript before ES2019 treated them
    // as line ends within a string literal. Escaping them keeps the literal on one line in such
    // engines.
    EXPECT_EQ(bridge::jsonStringLiteral(QStringLiteral("x") + QChar(0x2028) + QChar(0x2029)),
              QStringLiteral("\"x\\u2028\\u2029\""));
    // The slash, the angle brackets and non-ASCII letters pass through unchanged; an escaped form
    // such as "<\/script>" would fail here.
    EXPECT_EQ(bridge::jsonStringLiteral(QStringLiteral("</script>ü")),
              QStringLiteral("\"</script>ü\""));
}

TEST(VexaWebPageAgentBridge, ScriptsClampTheirInputs)
{
    // The clamps are read from the constant declarations in the generated source, so no browser is
    // needed. Both ends are covered: 0 nodes becomes 10 and 500 becomes 200, while a text limit of
    // 100 becomes 400 and 50000 becomes 16000. The match is on exact text, so renaming or
    // respacing a constant in a script breaks its row. The last rows pin the defaults: a click
    // without a label has an empty badge, a fill has "Draft".
    const struct {
        QString script;
        const char* declaration;
    } cases[] = {
        {bridge::snapshotScript(0, 100, QStringLiteral("all"), false), "const MAX_NODES = 10;"},
        {bridge::snapshotScript(500, 100, QStringLiteral("all"), false), "const MAX_NODES = 200;"},
        {bridge::snapshotScript(50, 100, QStringLiteral("all"), false), "const MAX_TEXT = 400;"},
        {bridge::snapshotScript(50, 50000, QStringLiteral("all"), true), "const MAX_TEXT = 16000;"},
        {bridge::snapshotScript(50, 50000, QStringLiteral("all"), true), "const DIFF = true;"},
        {bridge::extractTextScript(1), "const MAX = 500;"},
        {bridge::extractTextScript(90000), "const MAX = 20000;"},
        {bridge::scrollScript(QStringLiteral("DOWN"), 1), "const PX = 80;"},
        {bridge::scrollScript(QStringLiteral("DOWN"), 9000), "const PX = 3000;"},
        {bridge::scrollScript(QStringLiteral("DOWN"), 9000), "const DIR = \"down\";"},
        {bridge::clickScript(QStringLiteral("#a")), "const BADGE = \"\";"},
        {bridge::fillScript(QStringLiteral("#a"), QStringLiteral("v")), "const BADGE = \"Draft\";"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.script.contains(QLatin1String(c.declaration))) << c.declaration;
    // Inputs come first.
    EXPECT_TRUE(bridge::pressKeyScript(QStringLiteral("Enter"))
                    .startsWith(QStringLiteral("(function () {\n  const KEY = \"Enter\";\n")));
}

TEST(VexaWebPageAgentBridge, CompactSnapshotText)
{
    // Input that is not a JSON object comes back unchanged, and a section with nothing in it is
    // left out together with its heading. In a diff, an unusable nodeCount falls back to the
    // number of added elements: "x" with two added gives 2, -3 with one added gives 1. An unusable
    // removedCount falls back to 0. The value 9007199254740992 is 2 to the power of 53, still
    // exact in a double, and must print without an exponent.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"not json", "not json"},
        {"[1,2]", "[1,2]"},
        {R"({"ok":true,"isDiff":false,"title":"","url":"u","elements":[],"text":""})",
         "PAGE: (untitled) | u"},
        {R"({"ok":true,"isDiff":false,"title":"T","url":"u","elements":["@e1 [a] \"x\""],"text":"hi\nthere"})",
         "PAGE: T | u\nREFS (1):\n@e1 [a] \"x\"\nCONTENT:\nhi\nthere"},
        {R"({"isDiff":true,"unchanged":true,"title":"T","url":"u"})",
         "PAGE (DIFF · UNCHANGED): T | u\nNo changes since previous snapshot."},
        {R"({"isDiff":true,"unchanged":false,"title":"T","url":"u","nodeCount":7,"addedElements":["@e7 [button] \"New\""],"removedCount":2,"addedText":"fresh"})",
         "PAGE (DIFF): T | u [total refs: 7, +1/-2]\nNEW REFS (1):\n@e7 [button] \"New\"\nNEW "
         "CONTENT:\nfresh"},
        {R"({"isDiff":true,"unchanged":false,"title":"T","url":"u","nodeCount":"x","addedElements":["a","b"],"addedText":""})",
         "PAGE (DIFF): T | u [total refs: 2, +2/-0]\nNEW REFS (2):\na\nb"},
        // Counts that are no counts: out of any integer's range, negative, fractional, a text.
        {R"({"isDiff":true,"title":"T","url":"u","nodeCount":1e308,"removedCount":1e308})",
         "PAGE (DIFF): T | u [total refs: 0, +0/-0]"},
        {R"({"isDiff":true,"title":"T","url":"u","nodeCount":-3,"removedCount":-5,"addedElements":["a"]})",
         "PAGE (DIFF): T | u [total refs: 1, +1/-0]\nNEW REFS (1):\na"},
        {R"({"isDiff":true,"title":"T","url":"u","nodeCount":4,"removedCount":2.5})",
         "PAGE (DIFF): T | u [total refs: 4, +0/-0]"},
        {R"({"isDiff":true,"title":"T","url":"u","nodeCount":4,"removedCount":"3"})",
         "PAGE (DIFF): T | u [total refs: 4, +0/-0]"},
        {R"({"isDiff":true,"title":"T","url":"u","nodeCount":9007199254740992,"removedCount":0})",
         "PAGE (DIFF): T | u [total refs: 9007199254740992, +0/-0]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bridge::formatCompactSnapshot(QString::fromUtf8(c.json)),
                  QString::fromUtf8(c.text))
            << c.json;
}

// The scripts in a real browser engine with layout.
class PageAgentInBrowser : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one browser process. A failed start is
    // only recorded here; SetUp then reports it for each test.
    static void SetUpTestSuite()
    {
        VEXA_REQUIRE(!HeadlessChromium::executable().isEmpty(), "chromium is not installed");
        browser = new HeadlessChromium;
        const QString error = browser->start();
        // The half-started object is deleted and the pointer set back to null, because SetUp takes
        // a non-null pointer to mean a running browser.
        if (!error.isEmpty()) {
            startError = error;
            delete browser;
            browser = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting null is allowed, so this also works after a failed start. Clearing the pointer
        // keeps a repeated run of the suite from seeing a deleted browser.
        delete browser;
        browser = nullptr;
    }
    void SetUp() override
    {
        // The missing executable is checked before the pointer, so that case is reported with its
        // own message and not as a null browser with an empty error text.
        VEXA_REQUIRE(!HeadlessChromium::executable().isEmpty(), "chromium is not installed");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which is why the
        // bodies use the browser pointer without checking it.
        ASSERT_NE(browser, nullptr) << startError.toStdString();
    }
    // Runs a script in the isolated world and parses its answer. The check is EXPECT because
    // ASSERT cannot be used in a function that returns a value. After an exception the caller
    // therefore goes on with an empty object.
    static QJsonObject run(const QString& script)
    {
        const QString text = browser->evaluateIsolated(script);
        EXPECT_FALSE(text.startsWith(u"EXCEPTION")) << text.toStdString();
        return object(text);
    }
    static QStringList pageEvents()
    {
        // splice(0) empties the page's event array and returns what it held, so each call yields
        // just the events since the previous one, in order. Tests call it once before an action to
        // drop earlier entries.
        QStringList list;
        for (const auto& e :
             browser->evaluateInPage(QStringLiteral("window.pageEvents.splice(0)")).toArray())
            list.append(e.toString());
        return list;
    }

    static inline HeadlessChromium* browser = nullptr;
    static inline QString startError;
};

TEST_F(PageAgentInBrowser, SnapshotListsVisibleElementsWithReferences)
{
    ASSERT_TRUE(browser->open(fixtureUrl("page.html")));
    const QJsonObject full = run(bridge::snapshotScript(50, 4000, QStringLiteral("all"), false));
    EXPECT_TRUE(full.value(u"ok").toBool());
    // The default of true makes a missing key fail the check. With plain toBool() an absent
    // "isDiff" would read as false and pass, so the negative checks on answers use this form.
    EXPECT_FALSE(full.value(u"isDiff").toBool(true));
    EXPECT_EQ(full.value(u"title").toString(), QStringLiteral("Fixture Page"));
    // Comparing the whole list pins the numbering, the order and the format of each line at once.
    // The password field shows dots in place of its value, a disabled button is marked, and fields
    // without a name or value show only their kind.
    EXPECT_EQ(strings(full.value(u"elements")),
              (QStringList{
                  QStringLiteral("@e1 [a] \"Home link\""),
                  QStringLiteral("@e2 [button] \"Save draft\""),
                  QStringLiteral("@e3 [button] \"Off\" (disabled)"),
                  QStringLiteral("@e4 [input:text] \"Name\" val=\"Ada\""),
                  QStringLiteral("@e5 [input:password] val=\"••••\""),
                  QStringLiteral("@e6 [textarea]"),
                  QStringLiteral("@e7 [textbox]"),
                  QStringLiteral("@e8 [button] \"Send\""),
                  QStringLiteral("@e9 [button] \"Shadow Button\""),
              }));
    EXPECT_EQ(full.value(u"nodeCount").toInt(), 9);
    const QString text = full.value(u"text").toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Welcome\nFirst line\nSecond line\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hidden")));
    EXPECT_FALSE(text.contains(QStringLiteral("Home link"))); // outside the main region

    const QString compact = bridge::formatCompactSnapshot(
        QString::fromUtf8(QJsonDocument(full).toJson(QJsonDocument::Compact)));
    EXPECT_TRUE(compact.startsWith(QStringLiteral("PAGE: Fixture Page | file://")));
    EXPECT_TRUE(compact.contains(QStringLiteral("\nREFS (9):\n@e1 [a] \"Home link\"\n")));

    // The page's own scripts cannot see the reference map: it lives in the isolated world.
    EXPECT_EQ(browser->evaluateInPage(QStringLiteral("typeof window.__vexaRefMap")).toString(),
              QStringLiteral("undefined"));

    // Modes.
    EXPECT_EQ(strings(run(bridge::snapshotScript(50, 4000, QStringLiteral("buttons"), false))
                          .value(u"elements")),
              (QStringList{QStringLiteral("@e1 [button] \"Save draft\""),
                           QStringLiteral("@e2 [button] \"Off\" (disabled)"),
                           QStringLiteral("@e3 [button] \"Send\""),
                           QStringLiteral("@e4 [button] \"Shadow Button\"")}));
    EXPECT_EQ(strings(run(bridge::snapshotScript(50, 4000, QStringLiteral("links"), false))
                          .value(u"elements")),
              QStringList{QStringLiteral("@e1 [a] \"Home link\"")});
    // The three modes add up to the full list: four buttons, one link and these four fields make
    // the nine elements of "all". An element added to page.html changes these counts and the
    // reference numbers used in other tests.
    EXPECT_EQ(run(bridge::snapshotScript(50, 4000, QStringLiteral("forms"), false))
                  .value(u"nodeCount")
                  .toInt(),
              4);
    // References point into the latest list: after the forms snapshot "@1" is the name field;
    // a fresh "all" snapshot makes "@3" the disabled button again.
    EXPECT_EQ(run(bridge::inspectTargetScript(QStringLiteral("@1"))).value(u"tag").toString(),
              QStringLiteral("input"));
    // This call matters only for its side effect of rebuilding the reference list; its answer is
    // not needed.
    run(bridge::snapshotScript(50, 4000, QStringLiteral("all"), false));
    const QJsonObject third = run(bridge::inspectTargetScript(QStringLiteral("@3")));
    EXPECT_EQ(third.value(u"tag").toString(), QStringLiteral("button"));
    EXPECT_EQ(third.value(u"label").toString(), QStringLiteral("Off"));
    // A reference into a shadow root resolves too.
    EXPECT_EQ(run(bridge::inspectTargetScript(QStringLiteral("@e9"))).value(u"label").toString(),
              QStringLiteral("Shadow Button"));
}

TEST_F(PageAgentInBrowser, SnapshotLimitsAndDiffs)
{
    ASSERT_TRUE(browser->open(fixtureUrl("page.html")));
    // A diff is requested, but with nothing to compare against the answer is a full snapshot,
    // which becomes the base for the next call. The limits of 0 are raised to 10 nodes and 400
    // characters, so all nine elements still fit.
    const QJsonObject limited = run(bridge::snapshotScript(0, 0, QStringLiteral("all"), true));
    EXPECT_FALSE(limited.value(u"isDiff").toBool(true)); // no previous snapshot on this page
    EXPECT_EQ(limited.value(u"nodeCount").toInt(), 9);

    // The limits differ from those of the first call, 50 and 4000 against 10 and 400, yet the
    // result must be unchanged. That holds only while page.html fits within the smaller pair.
    const QJsonObject same = run(bridge::snapshotScript(50, 4000, QStringLiteral("all"), true));
    EXPECT_TRUE(same.value(u"isDiff").toBool());
    EXPECT_TRUE(same.value(u"unchanged").toBool());
    EXPECT_TRUE(bridge::formatCompactSnapshot(QString::fromUtf8(QJsonDocument(same).toJson()))
                    .endsWith(QStringLiteral("No changes since previous snapshot.")));

    browser->evaluateInPage(QStringLiteral(
        "(() => { const b = document.createElement('button'); b.textContent = 'Added';"
        " document.getElementById('wrap').prepend(b);"
        " const p = document.createElement('p'); p.textContent = 'Fresh news';"
        " document.querySelector('main').appendChild(p); return true; })()"));
    // The new button lands in second place, so the old @e2 to @e9 become @e3 to @e10. Those eight
    // lines count as removed and return as added under new numbers; with the button itself that
    // makes nine added, while @e1 stays.
    const QJsonObject changed = run(bridge::snapshotScript(50, 4000, QStringLiteral("all"), true));
    EXPECT_TRUE(changed.value(u"isDiff").toBool());
    EXPECT_FALSE(changed.value(u"unchanged").toBool(true));
    EXPECT_EQ(changed.value(u"nodeCount").toInt(), 10);
    // Every element after the new one moved by one reference: each is one added and one removed
    // line.
    const QStringList added = strings(changed.value(u"addedElements"));
    EXPECT_EQ(added.size(), 9);
    EXPECT_EQ(added.value(0), QStringLiteral("@e2 [button] \"Added\""));
    EXPECT_EQ(changed.value(u"removedCount").toInt(), 8);
    // Text lines carry no numbers, so lines that merely moved down are not reported. The two new
    // ones are joined in page order although they stand in different places.
    EXPECT_EQ(changed.value(u"addedText").toString(), QStringLiteral("Added\nFresh news"));

    // Another address: a full snapshot again.
    browser->evaluateInPage(QStringLiteral("location.hash = 'elsewhere'"));
    // Setting the hash does not reload the document, so the earlier snapshot is still in memory.
    // The full answer therefore comes from the changed address and not from lost state.
    const QJsonObject moved = run(bridge::snapshotScript(50, 4000, QStringLiteral("all"), true));
    EXPECT_FALSE(moved.value(u"isDiff").toBool(true));
    EXPECT_TRUE(moved.value(u"url").toString().endsWith(QStringLiteral("#elsewhere")));

    // Page text cut to MAX_TEXT with the marker; extracted text keeps the newest part.
    ASSERT_TRUE(browser->open(fixtureUrl("chat.html")));
    const QString text = run(bridge::snapshotScript(10, 100, QStringLiteral("all"), false))
                             .value(u"text")
                             .toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Message 1\nMessage 2\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n…[truncated]")));
    // The limit of 100 is raised to 400 characters. The marker is added on top of that: a line
    // break, the ellipsis and the 11 characters of "[truncated]" make 13, so 413 in total.
    EXPECT_EQ(text.size(), 400 + 13);
    const QJsonObject extracted = run(bridge::extractTextScript(10));
    EXPECT_TRUE(extracted.value(u"ok").toBool());
    EXPECT_EQ(extracted.value(u"title").toString(), QStringLiteral("Chat"));
    const QString newest = extracted.value(u"text").toString();
    // The limit of 10 is raised to 500, and the result is exactly that long, so no marker is added
    // when the older text is cut off.
    EXPECT_EQ(newest.size(), 500);
    EXPECT_TRUE(newest.endsWith(QStringLiteral("Message 599\nMessage 600")));
}

TEST_F(PageAgentInBrowser, FindsTargetsByTextAndSelector)
{
    ASSERT_TRUE(browser->open(fixtureUrl("page.html")));
    // The "text=" prefix and the search text ignore case, and spaces around the search text are
    // dropped. "##bad" is not valid CSS, for which querySelector throws, so the script has to turn
    // that into a plain "not found". Rows that find nothing expect an empty label, which is also
    // what a missing key reads as.
    const struct {
        QString target;
        bool found;
        QString label;
    } cases[] = {
        {QStringLiteral("text=save"), true, QStringLiteral("Save draft Save")},
        {QStringLiteral("TEXT=  Plain SPAN "), true, QStringLiteral("Plain span")},
        {QStringLiteral("text=span"), true, QStringLiteral("Plain span")}, // the shortest holder
        {QStringLiteral("#send"), true, QStringLiteral("send Send")},
        {QStringLiteral("##bad"), false, QString()},
        {QStringLiteral("@e99"), false, QString()},
        {QStringLiteral(""), false, QString()},
        {QStringLiteral("text=nothing like it"), false, QString()},
    };
    for (const auto& c : cases) {
        const QJsonObject result = run(bridge::inspectTargetScript(c.target));
        EXPECT_EQ(result.value(u"found").toBool(), c.found) << c.target.toStdString();
        EXPECT_EQ(result.value(u"ok").toBool(), c.found) << c.target.toStdString();
        EXPECT_EQ(result.value(u"label").toString(), c.label) << c.target.toStdString();
    }
    // A reference whose element left the document finds nothing.
    run(bridge::snapshotScript(50, 4000, QStringLiteral("all"), false));
    // The removal happens in the page's world but affects the isolated one too, since they share
    // the DOM. @e8 is the Send button in the "all" list taken just before, so the kept reference
    // now points to a detached element.
    browser->evaluateInPage(QStringLiteral("document.getElementById('send').remove()"));
    EXPECT_FALSE(
        run(bridge::inspectTargetScript(QStringLiteral("@e8"))).value(u"found").toBool(true));
}

TEST_F(PageAgentInBrowser, ClickShowsTheRingAndClicks)
{
    ASSERT_TRUE(browser->open(fixtureUrl("page.html")));
    pageEvents();
    const QJsonObject clicked = run(bridge::clickScript(QStringLiteral("#save")));
    EXPECT_TRUE(clicked.value(u"ok").toBool());
    EXPECT_EQ(clicked.value(u"clicked").toString(), QStringLiteral("Save draft"));
    // Comparing with a one-entry list also rules out a second click event for the same action.
    EXPECT_EQ(pageEvents(), QStringList{QStringLiteral("click:save")});

    // The values are gathered in one evaluation, so the ring cannot vanish between two reads. They
    // are returned as JSON text because evaluateIsolated yields a string.
    const QJsonObject ring = object(browser->evaluateIsolated(QStringLiteral(
        "(() => { const r = document.getElementById('__vexaAgentHighlightRing');"
        " const b = document.getElementById('save').getBoundingClientRect();"
        " const s = r.getBoundingClientRect(); const cs = getComputedStyle(r);"
        " return JSON.stringify({ badge: r.textContent, dl: b.left - s.left, dt: b.top - s.top,"
        "  dw: s.width - b.width, border: cs.borderTopWidth + ' ' + cs.borderTopStyle,"
        "  color: cs.borderTopColor, position: cs.position, events: cs.pointerEvents,"
        "  z: cs.zIndex, count: document.querySelectorAll('#__vexaAgentHighlightRing').length }); "
        "})()")));
    EXPECT_EQ(ring.value(u"badge").toString(), QStringLiteral("AI · Save draft"));
    // The ring stands 3 pixels outside the button on each side, so it starts 3 to the left and
    // above and is 3 + 3 = 6 wider.
    EXPECT_EQ(ring.value(u"dl").toDouble(), 3);
    EXPECT_EQ(ring.value(u"dt").toDouble(), 3);
    EXPECT_EQ(ring.value(u"dw").toDouble(), 6);
    EXPECT_EQ(ring.value(u"border").toString(), QStringLiteral("2px solid"));
    EXPECT_EQ(ring.value(u"color").toString(), QStringLiteral("rgb(56, 232, 255)"));
    EXPECT_EQ(ring.value(u"position").toString(), QStringLiteral("fixed"));
    // With pointer events off, the mouse reaches the page through the ring. The z-index below is
    // the largest signed 32-bit integer, which places the ring at the top of its stacking context.
    EXPECT_EQ(ring.value(u"events").toString(), QStringLiteral("none"));
    EXPECT_EQ(ring.value(u"z").toString(), QStringLiteral("2147483647"));

    // A second click replaces the ring and shows the host's label.
    EXPECT_TRUE(
        run(bridge::clickScript(QStringLiteral("text=send"), QStringLiteral("Press \"it\"")))
            .value(u"ok")
            .toBool());
    EXPECT_EQ(pageEvents(), QStringList{QStringLiteral("click:send")});
    EXPECT_EQ(browser->evaluateIsolated(QStringLiteral(
                  "String(document.querySelectorAll('#__vexaAgentHighlightRing').length) + ' ' +"
                  " document.getElementById('__vexaAgentHighlightRing').textContent")),
              QStringLiteral("1 AI · Press \"it\""));

    // The ring goes away by itself.
    bool gone = false;
    // Polls for about ten seconds at most, 100 rounds with 100 ms between them, and stops as soon
    // as the ring is gone. A single fixed wait would tie the test to the exact display time.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone =
            browser->evaluateIsolated(QStringLiteral(
                "String(document.getElementById('__vexaAgentHighlightRing') === null)")) == u"true";
        if (!gone)
            QThread::msleep(100);
    }
    EXPECT_TRUE(gone);

    const QJsonObject missing = run(bridge::clickScript(QStringLiteral("#nope")));
    EXPECT_FALSE(missing.value(u"ok").toBool(true));
    EXPECT_EQ(missing.value(u"error").toString(), QStringLiteral("Target not found: #nope"));
    EXPECT_TRUE(pageEvents().isEmpty());
}

TEST_F(PageAgentInBrowser, FillTypesIntoFieldsAndEditables)
{
    ASSERT_TRUE(browser->open(fixtureUrl("page.html")));
    pageEvents();
    // Puts quotes, a backslash, a line break, U+2028 and an emoji into one value, so the escaping
    // of the string literal is tested end to end: whatever is lost or altered on the way shows up
    // in the field's value.
    const QString tricky = QStringLiteral("He said \"hi\" \\ ' </script>\nsecond line ") +
                           QChar(0x2028) + QStringLiteral("end ü 😀");
    const QJsonObject area = run(bridge::fillScript(QStringLiteral("#notes"), tricky));
    EXPECT_TRUE(area.value(u"ok").toBool());
    EXPECT_EQ(area.value(u"mode").toString(), QStringLiteral("textarea"));
    EXPECT_EQ(area.value(u"length").toInt(), tricky.size()); // UTF-16 units on both sides
    EXPECT_EQ(browser->evaluateInPage(QStringLiteral("document.getElementById('notes').value"))
                  .toString(),
              tricky);
    // One input event followed by one change event, the order a user's edit produces; page code
    // listening to either one notices the new value.
    EXPECT_EQ(pageEvents(),
              (QStringList{QStringLiteral("input:notes"), QStringLiteral("change:notes")}));
    EXPECT_EQ(browser->evaluateIsolated(QStringLiteral(
                  "document.getElementById('__vexaAgentHighlightRing').textContent")),
              QStringLiteral("AI · Draft"));

    // Opening the page left no reference list in this document, so a snapshot has to come before
    // "@e7" can be used.
    run(bridge::snapshotScript(50, 4000, QStringLiteral("all"), false));
    const QJsonObject composer = run(bridge::fillScript(
        QStringLiteral("@e7"), QStringLiteral("Hello there"), QStringLiteral("Reply")));
    EXPECT_TRUE(composer.value(u"ok").toBool());
    EXPECT_EQ(composer.value(u"mode").toString(), QStringLiteral("contenteditable"));
    EXPECT_EQ(composer.value(u"length").toInt(), 11);
    EXPECT_EQ(
        browser->evaluateInPage(QStringLiteral("document.getElementById('composer').textContent"))
            .toString(),
        QStringLiteral("Hello there"));
    // A second fill replaces the whole content.
    run(bridge::fillScript(QStringLiteral("#composer"), QStringLiteral("Bye")));
    EXPECT_EQ(
        browser->evaluateInPage(QStringLiteral("document.getElementById('composer').textContent"))
            .toString(),
        QStringLiteral("Bye"));

    const QJsonObject input =
        run(bridge::fillScript(QStringLiteral("#name"), QStringLiteral("Grace")));
    EXPECT_EQ(input.value(u"mode").toString(), QStringLiteral("input"));
    EXPECT_EQ(
        browser->evaluateInPage(QStringLiteral("document.getElementById('name').value")).toString(),
        QStringLiteral("Grace"));

    // No such target: the first composer that matches takes the text.
    browser->evaluateInPage(QStringLiteral("document.getElementById('composer').textContent = ''"));
    // The composer was emptied just before, so the text found below can only come from this call.
    const QJsonObject fallback =
        run(bridge::fillScript(QStringLiteral("#missing"), QStringLiteral("Via composer")));
    EXPECT_EQ(fallback.value(u"mode").toString(), QStringLiteral("contenteditable"));
    EXPECT_EQ(
        browser->evaluateInPage(QStringLiteral("document.getElementById('composer').textContent"))
            .toString(),
        QStringLiteral("Via composer"));

    // The fallback to a composer applies only when the target is not found. Here the target exists
    // but cannot be edited, so the script reports an error naming its tag and does not write
    // elsewhere.
    const QJsonObject button =
        run(bridge::fillScript(QStringLiteral("#save"), QStringLiteral("x")));
    EXPECT_FALSE(button.value(u"ok").toBool(true));
    EXPECT_EQ(button.value(u"error").toString(),
              QStringLiteral("Target is not an editable field (button)"));

    // This page offers no composer to fall back on, so the missing target itself becomes the
    // error.
    ASSERT_TRUE(browser->open(fixtureUrl("chat.html")));
    const QJsonObject none =
        run(bridge::fillScript(QStringLiteral("#missing"), QStringLiteral("x")));
    EXPECT_FALSE(none.value(u"ok").toBool(true));
    EXPECT_EQ(none.value(u"error").toString(), QStringLiteral("Input element not found: #missing"));
}

TEST_F(PageAgentInBrowser, ScriptsAnswerEvenWithoutADocumentElement)
{
    // A page may remove its document element: every script still answers with JSON instead
    // of throwing.
    const struct {
        const char* name;
        QString script;
    } scripts[] = {
        {"snapshot", bridge::snapshotScript(50, 2000, QStringLiteral("all"), false)},
        {"diff", bridge::snapshotScript(50, 2000, QStringLiteral("all"), true)},
        {"extract", bridge::extractTextScript(1000)},
        {"inspect", bridge::inspectTargetScript(QStringLiteral("#notes"))},
        {"click", bridge::clickScript(QStringLiteral("text=Send"))},
        {"fill", bridge::fillScript(QStringLiteral("#notes"), QStringLiteral("x"))},
        {"key", bridge::pressKeyScript(QStringLiteral("Enter"))},
        {"scroll", bridge::scrollScript(QStringLiteral("down"), 100)},
    };
    ASSERT_TRUE(browser->open(fixtureUrl("page.html")));
    // Afterwards both document.documentElement and document.body are null, while the document and
    // its isolated world live on. The scripts were built earlier, which needs no page.
    browser->evaluateInPage(QStringLiteral("document.documentElement.remove()"));
    for (const auto& s : scripts) {
        // Evaluates directly and not through run(), so that a failure names the script. Only the
        // form of the answer is checked, since success or failure differs between the scripts.
        const QString text = browser->evaluateIsolated(s.script);
        EXPECT_FALSE(text.startsWith(u"EXCEPTION")) << s.name << ": " << text.toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(text.toUtf8()).isObject())
            << s.name << ": " << text.toStdString();
    }
    // With neither a focused element nor a body left, there is nothing to send the key to, and the
    // script must say so in its error.
    const QJsonObject key = run(bridge::pressKeyScript(QStringLiteral("Enter")));
    EXPECT_FALSE(key.value(u"ok").toBool(true));
    EXPECT_EQ(key.value(u"error").toString(), QStringLiteral("No element to receive the key"));
}

TEST_F(PageAgentInBrowser, KeyAndScroll)
{
    ASSERT_TRUE(browser->open(fixtureUrl("page.html")));
    browser->evaluateInPage(QStringLiteral("document.getElementById('notes').focus()"));
    pageEvents();
    const QJsonObject key = run(bridge::pressKeyScript(QStringLiteral("Enter")));
    EXPECT_TRUE(key.value(u"ok").toBool());
    EXPECT_EQ(key.value(u"key").toString(), QStringLiteral("Enter"));
    // The key goes to the focused element as the full sequence of a real key press; a page may
    // listen to any of the three events.
    EXPECT_EQ(pageEvents(), (QStringList{QStringLiteral("keydown:notes:Enter"),
                                         QStringLiteral("keypress:notes:Enter"),
                                         QStringLiteral("keyup:notes:Enter")}));
    browser->evaluateInPage(QStringLiteral("document.activeElement.blur()"));
    run(bridge::pressKeyScript(QStringLiteral("Escape")));
    // With nothing focused, document.activeElement is the body, which becomes the receiver. Only
    // the first event is compared, and value(0) gives an empty string if there was none.
    EXPECT_EQ(pageEvents().value(0), QStringLiteral("keydown:body:Escape"));

    ASSERT_TRUE(browser->open(fixtureUrl("chat.html")));
    const auto scrollTop = [] {
        return browser->evaluateInPage(QStringLiteral("document.getElementById('panel').scrollTop"))
            .toDouble();
    };
    // The distance between the content height and the visible height is the largest scrollTop the
    // panel can reach, and so the 100 percent mark.
    const double range =
        browser
            ->evaluateInPage(QStringLiteral("(() => { const p = document.getElementById('panel');"
                                            " return p.scrollHeight - p.clientHeight; })()"))
            .toDouble();
    // The numbers below depend on a long panel. A short one would make 80 pixels more than one
    // percent, or let the 3000 pixel step up from the bottom run into the top.
    ASSERT_GT(range, 11000);
    // The 10 pixels are raised to the minimum of 80. 80 of about 11800 is roughly 0.7 percent,
    // which must be reported as 1 and not cut down to 0.
    const QJsonObject down = run(bridge::scrollScript(QStringLiteral("Down"), 10));
    EXPECT_TRUE(down.value(u"ok").toBool());
    EXPECT_EQ(down.value(u"direction").toString(), QStringLiteral("down"));
    EXPECT_EQ(scrollTop(), 80);
    EXPECT_EQ(down.value(u"progressPercent").toInt(), 1); // 80 of about 11800
    // "bottom" ignores the pixel amount: a step of 0 raised to 80 would not come near the end. It
    // also leaves the panel at its full range, the starting point for the next step.
    EXPECT_EQ(
        run(bridge::scrollScript(QStringLiteral("bottom"), 0)).value(u"progressPercent").toInt(),
        100);
    // The 5900 pixels are cut to 3000, measured from the bottom reached just before, so the
    // expected position is the range minus 3000.
    run(bridge::scrollScript(QStringLiteral("UP"), 5900));
    EXPECT_EQ(scrollTop(), range - 3000);
    EXPECT_EQ(run(bridge::scrollScript(QStringLiteral("top"), 0)).value(u"progressPercent").toInt(),
              0);
    EXPECT_EQ(scrollTop(), 0);
}
