// Scenes of the kit's design components (Sources/VexaKit/Design).

#include "VexaScreenshots.h"

#include "Design/Symbols/VexaSymbolRegistry.h"
#include "Localization/VexaText.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace {

// Renders the design components to images, one scene per VEXA_SCREENSHOT block. Each block
// assembles a QML document as bytes and hands it to context.renderQml with a pixel size and, where
// the document needs values from C++, a function that prepares the engine. Most documents are
// wrapped by onGround, while the symbol and palette sheets put the imports in front of a root of
// their own. Translated words never enter the QML source: pick chooses them, texts publishes them
// as context properties, and the document refers to them by bare name. Scenes that depend on the
// static language choice in VexaLanguageInfo set it before they render.
const QByteArray imports = "import QtQuick\nimport QtQuick.Controls.Basic\nimport VexaKit.Design\n";

// A document showing `body` on the ground background, with the texts of the scene's language
// as context properties.
QByteArray onGround(const QByteArray& body)
{
    // A QML document has exactly one root object, so the body becomes the content of the ground.
    // It may therefore hold several siblings, as the two toasts of the "success" scene do, or
    // nothing at all.
    return imports + "GroundBackground {\n" + body + "\n}\n";
}

// English or Turkish for the scene's language.
QString pick(const VexaScreenshotContext& context, const char* en, const char* tr)
{
    // The literals hold letters such as "ç" and "ı" and curly quotation marks, so they are decoded
    // as UTF-8; a Latin-1 conversion would garble them.
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, context.language);
}

// Each key must be spelled exactly as the document uses it, or the binding that reads it fails
// with a reference error when evaluated. A key must also differ from the properties of the element
// that reads it, because those are looked up before context properties.
std::function<void(QQmlEngine&)> texts(QVariantMap values)
{
    // The map is captured by value because the returned function is called after this one has
    // returned, when the parameter no longer exists.
    return [values](QQmlEngine& engine) {
        // The root context is visible to every component the engine creates, including Repeater
        // delegates. The properties have to be set before the document is created, so that its
        // bindings find them on first evaluation.
        for (auto it = values.begin(); it != values.end(); ++it)
            engine.rootContext()->setContextProperty(it.key(), it.value());
    };
}

} // namespace

// A contact sheet of the symbol registry. The names come from the registry itself, so a symbol
// added there gets its cell, and the image its extra row, without a change here. The labels are
// identifiers, which is why one language is enough.
VEXA_SCREENSHOT("design", "symbols", "all", VexaScreenshotLanguages::englishOnly)
{
    const QStringList names = VexaSymbols::names();
    // Rounds up so that a partly filled last row counts: 9 names give (9 + 3) / 4 = 3 rows, 8
    // names give 11 / 4 = 2. The QML below is a raw string with its own "columns: 4", so the two
    // numbers must be changed together.
    const int columns = 4, rows = int((names.size() + columns - 1) / columns);
    // The size follows from the cell. A row is 20 (symbol) + 6 + 206 (label) = 232 wide, and the
    // column spacing of 8 makes 240; a symbol of 20 plus the row spacing of 6 makes 26. Nine names
    // thus give 968 by 94, with a margin of 8 on each side. Changing a width or spacing in the
    // document means changing these factors too.
    return context.renderQml(imports + R"(
        Rectangle {
            color: Theme.groundBottomRight
            Grid {
                x: 8; y: 8
                columns: 4
                columnSpacing: 8; rowSpacing: 6
                Repeater {
                    model: symbolNames
                    Row {
                        spacing: 6
                        width: 232
                        Symbol { name: modelData; size: 20; color: Theme.textPrimary }
                        Text {
                            width: 206
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                            font: Theme.font(10.5)
                        }
                    }
                }
            }
        }
    )",
                             QSize(8 + columns * 240, 8 + rows * 26 + 8),
                             texts({{QStringLiteral("symbolNames"), names}}));
}

// Shows each named palette on a ground of its own with the accent belonging to the same name, then
// the theme's shared colours as a row of swatches.
VEXA_SCREENSHOT("design", "palettes", "all", VexaScreenshotLanguages::englishOnly)
{
    // The positions are fixed by hand: three tiles across end at 10 + 3 * 200 + 2 * 10 = 630, and
    // three rows end at 390, just above the swatches at 400. A tenth palette would open a fourth
    // row on top of the swatches, so they and the image height would have to move. Declaring
    // modelData as a required property stops the Repeater from also injecting it by name, so the
    // children read it through their parent.
    return context.renderQml(imports + R"(
        Rectangle {
            color: "black"
            Grid {
                x: 10; y: 10
                columns: 3
                spacing: 10
                Repeater {
                    model: ["deepViolet", "deepCrimson", "deepAmber", "deepEmerald", "deepCobalt",
                            "deepIndigo", "deepAbyss", "deepCoral", "deepCyan"]
                    GroundPainter {
                        required property string modelData
                        width: 200; height: 120
                        productPalette: modelData
                        Rectangle {
                            x: 10; y: 10; width: 16; height: 16; radius: 8
                            color: Theme.accentOf(parent.modelData)
                        }
                        Text {
                            x: 34; y: 9
                            text: parent.modelData
                            textFormat: Text.PlainText
                            color: Theme.textPrimary
                            font: Theme.font(12.5, Font.DemiBold)
                        }
                    }
                }
            }
            Row {
                x: 10; y: 400
                spacing: 6
                Repeater {
                    model: [Theme.surface1, Theme.surface2, Theme.surface3, Theme.borderSubtle,
                            Theme.borderStrong, Theme.textPrimary, Theme.textSecondary,
                            Theme.textMuted, Theme.success, Theme.warning, Theme.danger,
                            Theme.accentViolet, Theme.accentCyan]
                    Rectangle { width: 40; height: 40; color: modelData; border.color: "#444444" }
                }
            }
        }
    )",
                             QSize(640, 450));
}

// The empty body leaves the ground alone in the picture, so its drawing can be judged without a
// component over it.
VEXA_SCREENSHOT("design", "ground", "window", VexaScreenshotLanguages::englishOnly)
{
    return context.renderQml(onGround(""), QSize(900, 560));
}

// The same body text appears in two cards: the first sets no width, and its text has no wrapping;
// the second is fixed at 340 and wraps, so the longer of the two translations still has to fit
// inside it.
VEXA_SCREENSHOT("design", "glasscard", "default", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(
        onGround(R"(
        GlassCard {
            x: 30; y: 30
            padding: 16
            cornerRadius: 14
            Column {
                spacing: 6
                Text {
                    text: cardTitle; textFormat: Text.PlainText
                    font: Theme.font(15, Font.DemiBold); color: Theme.textPrimary
                }
                Text {
                    text: cardBody; textFormat: Text.PlainText
                    font: Theme.font(12.5); color: Theme.textSecondary
                }
            }
        }
        GlassCard {
            x: 30; y: 150; width: 340
            padding: 10
            cornerRadius: 8
            Text {
                text: cardBody; textFormat: Text.PlainText; wrapMode: Text.Wrap
                font: Theme.font(11); color: Theme.textMuted
            }
        }
    )"),
        QSize(420, 230),
        texts(
            {{QStringLiteral("cardTitle"), pick(context, "Drives & Volumes", "Diskler & Birimler")},
             {QStringLiteral("cardBody"), pick(context, "Every disk and volume of this computer.",
                                               "Bu bilgisayarın bütün diskleri ve birimleri.")}}));
}

// The states are forced through properties such as down, isActive and busy, since no pointer or
// running task acts on a still picture. The combinations matter as much as the single states:
// active and pressed together, and busy with a symbol only, with text and symbol, and on the
// primary button.
VEXA_SCREENSHOT("design", "buttons", "states", VexaScreenshotLanguages::englishAndTurkish)
{
    // The button with the "start" label is held to a width of 90 in both languages, whatever the
    // label's length, while the others set no width.
    return context.renderQml(
        onGround(R"(
        Column {
            x: 24; y: 24
            spacing: 14
            Row {
                spacing: 12
                PrimaryButton { text: eject; symbol: "eject.fill" }
                PrimaryButton { text: eject; down: true }
                PrimaryButton { text: start; width: 90 }
            }
            Row {
                spacing: 12
                GlassButton { text: refresh; symbol: "arrow.clockwise" }
                GlassButton { text: refresh; isActive: true }
                GlassButton { text: refresh; down: true }
                GlassButton { text: refresh; isActive: true; down: true }
            }
            Row {
                spacing: 12
                GlassButton { text: refresh; enabled: false }
                GlassButton { symbol: "arrow.clockwise"; busy: true }
                GlassButton { text: refresh; symbol: "arrow.clockwise"; busy: true }
                PrimaryButton { text: eject; symbol: "eject.fill"; busy: true }
            }
        }
    )"),
        QSize(560, 180),
        texts({{QStringLiteral("eject"), pick(context, "Eject", "Çıkar")},
               {QStringLiteral("start"), pick(context, "Start Speed Test", "Hız Testini Başlat")},
               {QStringLiteral("refresh"), pick(context, "Refresh", "Yenile")}}));
}

// Draws the same labels twice, once in normal and once in mirrored direction, to compare how the
// lines break and from which side they fill.
VEXA_SCREENSHOT("design", "flowlayout", "wrapping", VexaScreenshotLanguages::englishOnly)
{
    // The outer modelData is the mirroring flag, and childrenInherit passes the mirroring down to
    // the layout and its buttons. Inside the inner Repeater modelData is the label instead. Each
    // frame has its own "flow", and takes its height from the lines that layout needs plus 10
    // above and below; the width is 300 + 2 * 10 = 320 likewise.
    return context.renderQml(onGround(R"(
        Column {
            x: 20; y: 20
            spacing: 20
            Repeater {
                model: [false, true]
                Rectangle {
                    required property bool modelData
                    width: 320; height: flow.implicitHeight + 20
                    color: "transparent"; border.color: Theme.borderStrong
                    LayoutMirroring.enabled: modelData
                    LayoutMirroring.childrenInherit: true
                    FlowLayout {
                        id: flow
                        x: 10; y: 10; width: 300
                        spacing: 8; lineSpacing: 6
                        Repeater {
                            model: ["USB", "Thunderbolt", "SATA", "SD Card", "Disk Image",
                                    "Network", "Apple NVMe", "Storage"]
                            GlassButton { text: modelData; isActive: index === 1 }
                        }
                    }
                }
            }
        }
    )"),
                             QSize(360, 320));
}

// Pairs a short message without a width limit with a long one limited to 300, so both the natural
// and the limited width are seen.
VEXA_SCREENSHOT("design", "toast", "success", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(
        onGround(R"(
        ToastBanner { x: 30; y: 30; message: success }
        ToastBanner { x: 30; y: 90; maximumWidth: 300; message: longMessage }
    )"),
        QSize(420, 180),
        texts({{QStringLiteral("success"),
                pick(context, "Ejected “USB DISK”", "“USB DISK” çıkarıldı")},
               {QStringLiteral("longMessage"),
                pick(context,
                     "All external drives were ejected, and the list of drives was refreshed.",
                     "Bütün harici diskler çıkarıldı ve disk listesi yenilendi.")}}));
}

// A speed test's result in a narrow toast: each figure stays on one line with its unit.
VEXA_SCREENSHOT("design", "toast", "figures", VexaScreenshotLanguages::englishAndTurkish)
{
    // The figures arrive as one string, so where the line breaks is decided by the toast; the
    // limit of 246 is what puts that to the test.
    return context.renderQml(
        onGround(R"(
        ToastBanner { x: 30; y: 30; maximumWidth: 246; message: result }
    )"),
        QSize(320, 120),
        texts({{QStringLiteral("result"), pick(context, "Read 1235 MB/s · Write 471 MB/s",
                                               "Okuma 1235 MB/s · Yazma 471 MB/s")}}));
}

// Differs from the other toasts by isError, which is set in the document; the message takes the
// same way through pick and texts.
VEXA_SCREENSHOT("design", "toast", "error", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(
        onGround(R"(
        ToastBanner { x: 30; y: 30; isError: true; message: failure }
    )"),
        QSize(420, 110),
        texts({{QStringLiteral("failure"), pick(context, "The disk is busy", "Disk meşgul")}}));
}

// One field is empty and shows its placeholder, the other holds text, each with its own radius and
// padding. Only the placeholder is translated; "disk4" is an identifier and stays a literal.
VEXA_SCREENSHOT("design", "inputfield", "states", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(
        onGround(R"(
        Column {
            x: 24; y: 24
            spacing: 12
            GlassInputField { width: 280; placeholderText: hint; cornerRadius: 8; horizontalPadding: 10; verticalPadding: 7 }
            GlassInputField { width: 280; text: "disk4"; cornerRadius: 10; horizontalPadding: 12; verticalPadding: 9 }
        }
    )"),
        QSize(330, 130),
        texts({{QStringLiteral("hint"),
                pick(context, "Type the disk identifier", "Disk kimliğini yazın")}}));
}

VEXA_SCREENSHOT("design", "brandmark", "styles", VexaScreenshotLanguages::englishOnly)
{
    // An app name is given only with the style "app"; the other styles go without. The small marks
    // stack to 32 + 8 + 32 + 8 + 16 = 96, the height of the large ones, so the row lines up at
    // both edges.
    return context.renderQml(onGround(R"(
        Row {
            x: 24; y: 24
            spacing: 24
            BrandMark { size: 96; style: "corvantSuite" }
            BrandMark { size: 96; style: "app"; app: "vexadisk" }
            BrandMark { size: 96; style: "currentApp" }
            Column {
                spacing: 8
                BrandMark { size: 32; style: "corvantSuite" }
                BrandMark { size: 32; style: "app"; app: "vexaram" }
                BrandMark { size: 16; style: "corvantSuite" }
            }
        }
    )"),
                             QSize(430, 150));
}

namespace {

// The QML components take a language as a string code, like the literals of the "badges" scene, so
// the scene's enum value is converted before it goes into a context property.
QString languageCode(const VexaScreenshotContext& context)
{
    return VexaLanguageInfo::rawValue(context.language);
}

} // namespace

VEXA_SCREENSHOT("design", "languagepicker", "explicit", VexaScreenshotLanguages::englishAndTurkish)
{
    // Makes the language an explicit choice, as opposed to following the system, and must come
    // before the document is rendered. The setting is static and outlives this scene.
    VexaLanguageInfo::setCurrent(context.language);
    // The context property is called hostLanguage because "language: language" would refer to the
    // picker's own property and bind it to itself.
    return context.renderQml(onGround(R"(
        Column {
            x: 24; y: 24
            spacing: 16
            LanguagePicker { language: hostLanguage }
            LanguagePicker { language: hostLanguage; showTitle: false }
        }
    )"),
                             QSize(360, 110), texts({{QStringLiteral("hostLanguage"), languageCode(context)}}));
}

VEXA_SCREENSHOT("design", "languagepicker", "following-open", VexaScreenshotLanguages::englishAndTurkish)
{
    // Selects the follow-the-system state for the list, while the language handed to the picker
    // below remains that of the scene.
    VexaLanguageInfo::setFollowSystem();
    // The timer of interval 0 fires once, when the event loop next runs after the document has
    // been built, so the menu opens on a complete item tree. The image is far larger than that of
    // the closed picker to leave room for the open list.
    return context.renderQml(onGround(R"(
        LanguagePicker {
            id: picker
            x: 24; y: 24
            language: hostLanguage
            showTitle: false
            Timer { running: true; interval: 0; onTriggered: picker.openMenu() }
        }
    )"),
                             QSize(500, 440), texts({{QStringLiteral("hostLanguage"), languageCode(context)}}));
}

VEXA_SCREENSHOT("design", "languagemenubutton", "explicit-open", VexaScreenshotLanguages::englishAndTurkish)
{
    // The open list is shown for an explicit choice here, the counterpart of the picker scene that
    // follows the system.
    VexaLanguageInfo::setCurrent(context.language);
    return context.renderQml(onGround(R"(
        LanguageMenuButton {
            id: button
            x: 24; y: 24
            language: hostLanguage
            Timer { running: true; interval: 0; onTriggered: button.openMenu() }
        }
    )"),
                             QSize(500, 440),
                             texts({{QStringLiteral("hostLanguage"), languageCode(context)}}));
}

// The sidebar's chip sits at the window's bottom edge: its list opens above it.
VEXA_SCREENSHOT("design", "languagemenubutton", "bottom-open",
                VexaScreenshotLanguages::englishAndTurkish)
{
    VexaLanguageInfo::setCurrent(context.language);
    // The button is placed from the bottom up: in an item 440 high, a button 30 high would get y =
    // 440 - 30 - 8 = 402. That leaves only 8 below it, too little for a list to open downwards.
    return context.renderQml(onGround(R"(
        Item {
            anchors.fill: parent
            LanguageMenuButton {
                id: button
                x: 24; y: parent.height - height - 8
                language: hostLanguage
                Timer { running: true; interval: 0; onTriggered: button.openMenu() }
            }
        }
    )"),
                             QSize(500, 440),
                             texts({{QStringLiteral("hostLanguage"), languageCode(context)}}));
}

// Each button gets its own code, independent of the scene's language, so one run covers them all.
// The codes include pairs that differ only in region (pt-BR, pt-PT) or script (zh-Hans, zh-Hant),
// whose badges can be compared side by side.
VEXA_SCREENSHOT("design", "languagemenubutton", "badges", VexaScreenshotLanguages::englishOnly)
{
    return context.renderQml(onGround(R"(
        Row {
            x: 16; y: 16
            spacing: 10
            Repeater {
                model: ["en", "tr", "pt-BR", "pt-PT", "zh-Hans", "zh-Hant", "nb", "ar"]
                LanguageMenuButton { language: modelData }
            }
        }
    )"),
                             QSize(560, 60));
}

// The language is fixed to "ar" inside the document and the Arabic texts are literals, so the
// scene's own language has no part in it and one run suffices.
VEXA_SCREENSHOT("design", "rtl", "arabic", VexaScreenshotLanguages::englishOnly)
{
    // LanguageScope encloses all the components, so they are seen together under one language. The
    // flow layout keeps Latin labels, which puts left-to-right words into the Arabic setting, and
    // its fixed width of 300 gives them a limit to wrap at.
    return context.renderQml(onGround(R"(
        LanguageScope {
            anchors.fill: parent
            language: "ar"
            Column {
                anchors.right: parent.right
                anchors.rightMargin: 20
                y: 20
                spacing: 14
                Row {
                    anchors.right: parent.right
                    spacing: 10
                    LanguageMenuButton { language: "ar" }
                    PrimaryButton { text: "إخراج"; symbol: "eject.fill" }
                    GlassButton { text: "تحديث"; symbol: "arrow.clockwise" }
                }
                FlowLayout {
                    width: 300
                    spacing: 8; lineSpacing: 6
                    Repeater {
                        model: ["USB", "Thunderbolt", "SATA", "SD Card", "Disk Image", "Network"]
                        GlassButton { text: modelData }
                    }
                }
                ToastBanner { anchors.right: parent.right; message: "تم إخراج القرص" }
            }
        }
    )"),
                             QSize(420, 240));
}
