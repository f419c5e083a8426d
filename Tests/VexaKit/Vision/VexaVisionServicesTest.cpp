/*
 * Tests text recognition, image feature prints and shift measurement on pictures drawn in memory,
 * so the expected text, boxes and offsets are known from the drawing calls. `renderText` supplies
 * the recognition images and `renderPicture` the structured ones for prints and shifts; both first
 * make sure that a GUI application exists. The order of recognition retries is tested apart from
 * real recognition, with a fake attempt function that fails a chosen number of times.
 */
#include "Vision/VexaVisionServices.h"

#include "VexaTestSupport.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using Level = VexaVisionServices::RecognitionLevel;

namespace {

// Drawing text needs a QGuiApplication. It keeps references to `argc` and `argv`, so these are
// static and outlive this call. The platform must be chosen before construction; a value already
// set in the environment wins, and an existing application is reused.
void ensureGuiApplication()
{
    static int argc = 1;
    static char name[] = "vision";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
    }
}

// Black text lines on white, each line's top-left corner given in pixels.
QImage renderText(const QList<std::pair<QString, QPoint>>& lines, QSize size = {1000, 320})
{
    ensureGuiApplication();
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(36);
    p.setFont(font);
    p.setPen(Qt::black);
    // Each line gets a box 60 pixels high that reaches to the right edge of the image. Without a
    // word-wrap flag the text stays on one line, which the tests rely on when they count lines.
    for (const auto& [text, topLeft] : lines)
        p.drawText(QRect(topLeft, QSize(size.width() - topLeft.x(), 60)),
                   Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

// A picture with structure everywhere (random shapes from a fixed seed), drawn with its content
// moved by `shift` pixels (x right, y down).
QImage renderPicture(QPoint shift, QSize size = {320, 240})
{
    ensureGuiApplication();
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 40));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(shift);
    // The generator starts afresh on every call, so two calls with different shifts draw the same
    // shapes in the same colours and differ only by the translation.
    QRandomGenerator random(1234);
    for (int i = 0; i < 60; ++i) {
        p.setBrush(QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        p.setPen(Qt::NoPen);
        // Positions run past the default 320 x 240 area on all sides, so a shifted picture has
        // shapes entering at its edges instead of bare background.
        const QRect r(random.bounded(-40, 340), random.bounded(-40, 260), random.bounded(10, 70),
                      random.bounded(10, 70));
        if (i % 2)
            p.drawEllipse(r);
        else
            p.drawRect(r);
    }
    return image;
}

// Euclidean distance between two prints. The loop follows the length of `a`, so `b` must have at
// least as many elements.
float distance(const VexaImageFeaturePrint& a, const VexaImageFeaturePrint& b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.data.size(); ++i)
        sum += double(a.data[i] - b.data[i]) * double(a.data[i] - b.data[i]);
    return float(std::sqrt(sum));
}

} // namespace

TEST(VexaOCRResult, FullTextJoinsLinesWithLineFeeds)
{
    EXPECT_EQ(VexaOCRResult{}.fullText(), QString());
    const VexaOCRResult two{
        {{u"first"_s, QRectF(0, 0.5, 1, 0.1), 0.9f}, {u"second"_s, QRectF(0, 0.2, 1, 0.1), 0.8f}}};
    EXPECT_EQ(two.fullText(), u"first\nsecond"_s);
    VexaOCRResult other = two;
    EXPECT_EQ(other, two);
    // Equality takes in the confidence, not just the text and the box.
    other.lines[1].confidence = 0.7f;
    EXPECT_NE(other, two);
}

TEST(VexaVisionServices, RecognitionLadderKeepsOnlyTheLastError)
{
    struct Case {
        bool accurate;
        int failures; // attempts that throw before one succeeds (3: all of them)
        std::vector<std::pair<Level, bool>> expectedAttempts;
    };
    // The ladder tries the wanted level, then the same level on the CPU only, then fast on the CPU
    // only. When fast is wanted from the start, the last two rungs are therefore the same and it
    // is tried twice.
    const Case cases[] = {
        {true, 0, {{Level::accurate, false}}},
        {true, 1, {{Level::accurate, false}, {Level::accurate, true}}},
        {true, 2, {{Level::accurate, false}, {Level::accurate, true}, {Level::fast, true}}},
        {true, 3, {{Level::accurate, false}, {Level::accurate, true}, {Level::fast, true}}},
        {false, 3, {{Level::fast, false}, {Level::fast, true}, {Level::fast, true}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<Level, bool>> attempts;
        auto attempt = [&](Level level, bool cpuOnly) {
            // Recorded before the throw, so failed attempts count too. With `failures` 2, attempts
            // 1 and 2 throw codes 1 and 2, and the third returns a line with confidence 3, which
            // shows below whose result came back.
            attempts.emplace_back(level, cpuOnly);
            if (int(attempts.size()) <= c.failures)
                throw VexaVisionError(int(attempts.size()), u"attempt failed"_s);
            return VexaOCRResult{{{u"ok"_s, QRectF(), float(attempts.size())}}};
        };
        if (c.failures == 3) {
            try {
                detail::runRecognitionLadder(c.accurate, attempt);
                ADD_FAILURE() << "no error";
            } catch (const VexaVisionError& error) {
                EXPECT_EQ(error.code(), 3); // the last attempt's
            }
        } else {
            const VexaOCRResult result = detail::runRecognitionLadder(c.accurate, attempt);
            // `value(0)` gives a default line if the list is empty, so the check fails without
            // reading out of range.
            EXPECT_EQ(result.lines.value(0).confidence, float(c.failures + 1));
        }
        EXPECT_EQ(attempts, c.expectedAttempts) << c.failures;
    }
}

TEST(VexaVisionServices, RecognizesEnglishAndTurkishLinesWithTheirBoxes)
{
    const QString english = u"VexaDisk checks every drive"_s;
    const QString turkish = u"Çalışan işlem güvenle kapatıldı"_s;
    const QImage image = renderText({{english, {40, 60}}, {turkish, {40, 200}}});
    // Both levels must read the Turkish letters exactly, with the lines in order from top to
    // bottom.
    for (bool accurate : {true, false}) {
        const VexaOCRResult result =
            VexaVisionServices::recognizeText(image, {u"en-US"_s, u"tr-TR"_s}, accurate);
        ASSERT_EQ(result.lines.size(), 2) << result.fullText().toStdString();
        EXPECT_EQ(result.lines[0].text, english);
        EXPECT_EQ(result.lines[1].text, turkish);
        EXPECT_EQ(result.fullText(), english + u'\n' + turkish);
        for (const VexaOCRLine& line : result.lines) {
            EXPECT_GT(line.confidence, 0.5f);
            EXPECT_LE(line.confidence, 1.0f);
            EXPECT_NEAR(line.boundingBox.x(), 40.0 / 1000, 0.02);
        }
        // Normalized, origin at the bottom: the upper line has the larger y. The text of the
        // first line spans roughly pixels 60 ... 100 from the top of 320.
        const QRectF top = result.lines[0].boundingBox, bottom = result.lines[1].boundingBox;
        EXPECT_GT(top.y(), bottom.y());
        // Pixel 60 of 320 from the top is 0.8125 from the bottom, and the box's upper edge is y
        // plus height. Its lower edge, near pixel 100, is y itself, about 0.6875.
        EXPECT_NEAR(top.y() + top.height(), 1.0 - 60.0 / 320, 0.04);
        EXPECT_NEAR(top.y(), 1.0 - 100.0 / 320, 0.05);
        EXPECT_GT(bottom.y(), 0.0);
    }
}

TEST(VexaVisionServices, RecognitionEdgeCases)
{
    const QImage blank = renderText({});
    // An image without text is a valid input with an empty result, not an error; an empty language
    // list is accepted as well.
    const VexaOCRResult none = VexaVisionServices::recognizeText(blank, {}, true);
    EXPECT_TRUE(none.lines.isEmpty());
    EXPECT_EQ(none.fullText(), QString());

    const QImage text = renderText({{u"Hello"_s, {20, 20}}}, {400, 120});
    EXPECT_EQ(VexaVisionServices::recognizeText(text, {}, false).fullText(), u"Hello"_s);
    // Black text on a transparent background reads as on white paper.
    QImage transparent(text.size(), QImage::Format_ARGB32);
    // Every pixel is black and only alpha carries the letters: white paper (gray 255) becomes
    // alpha 0, black ink (gray 0) becomes 255. Dropping the alpha would leave a solid black image.
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            transparent.setPixel(x, y, qRgba(0, 0, 0, 255 - qGray(text.pixel(x, y))));
    ASSERT_EQ(qAlpha(transparent.pixel(0, 0)), 0);
    EXPECT_EQ(VexaVisionServices::recognizeText(transparent, {u"en"_s}, true).fullText(),
              u"Hello"_s);
    // The same image was read above with no language given, so it is the language that causes the
    // error here.
    EXPECT_THROW(VexaVisionServices::recognizeText(text, {u"xx-YY"_s}, true), VexaVisionError);
    EXPECT_THROW(VexaVisionServices::recognizeText(text, {u"zzz"_s}, true), VexaVisionError);
    EXPECT_THROW(VexaVisionServices::recognizeText(QImage(), {u"en"_s}, true), VexaVisionError);
}

TEST(VexaVisionServices, FeaturePrintsTellPicturesApart)
{
    const QImage picture = renderPicture({0, 0});
    const VexaImageFeaturePrint print = VexaVisionServices::featurePrint(picture);
    EXPECT_EQ(print.elementCount(), 112);
    EXPECT_EQ(VexaVisionServices::featurePrint(picture), print);

    const auto scaled = VexaVisionServices::featurePrint(
        picture.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const auto text = VexaVisionServices::featurePrint(renderText({{u"Hello"_s, {20, 20}}}));
    // Compares two distances instead of setting a fixed limit: the picture at double size must be
    // over five times nearer to the original than a page of text is.
    EXPECT_LT(distance(print, scaled) * 5, distance(print, text));

    try {
        VexaVisionServices::featurePrint(QImage());
        FAIL() << "no error for an empty image";
    } catch (const VexaVisionError& error) {
        EXPECT_EQ(error.domain(), u"VexaVisionServices"_s);
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.localizedDescription(), u"Could not compute image feature print."_s);
    }
}

TEST(VexaVisionServices, MeasuresTheShiftBetweenTwoPictures)
{
    const QImage from = renderPicture({0, 0});
    struct Case {
        QPoint moved; // content of `to` moved by this (x right, y down)
        QPointF expected;
    };
    // The offset is the move that lays `to` back over `from`, with y counted upwards. Content
    // moved 12 right and 7 down must go 12 left and 7 up, hence (-12, 7): x changes sign and y
    // does not.
    const Case cases[] = {
        {{12, 7}, {-12, 7}},
        {{-5, 9}, {5, 9}},
        {{0, -15}, {0, -15}},
        {{0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        const QPointF offset =
            VexaVisionServices::translationalOffset(from, renderPicture(c.moved));
        EXPECT_NEAR(offset.x(), c.expected.x(), 0.5) << c.moved.x() << "," << c.moved.y();
        EXPECT_NEAR(offset.y(), c.expected.y(), 0.5) << c.moved.x() << "," << c.moved.y();
    }

    QImage flat(200, 100, QImage::Format_RGB32);
    flat.fill(Qt::gray);
    // A flat image has no structure to match, and the result must still be exactly zero.
    EXPECT_EQ(VexaVisionServices::translationalOffset(flat, flat), QPointF(0, 0));
    EXPECT_THROW(VexaVisionServices::translationalOffset(QImage(), from), VexaVisionError);
}
