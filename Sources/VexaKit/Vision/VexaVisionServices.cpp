/*
 * Recognizes text with Tesseract, computes a numeric fingerprint of an image, and measures how far
 * one image is shifted against another, the last two with OpenCV. Text recognition translates the
 * language codes, then runs through a ladder of up to three attempts, each with its own engine,
 * and returns lines with boxes in normalized coordinates. The OpenCV functions first copy the
 * QImage into a matrix of their own. No state is kept between calls apart from the constant
 * language table.
 */
#include "VexaVisionServices.h"

#include <QHash>
#include <QPainter>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

using namespace Qt::StringLiterals;
using VexaVisionServices::RecognitionLevel;

namespace {

// BCP 47 primary language (or script variant) -> tesseract language data name.
const QHash<QString, QString>& tesseractNames()
{
    // The keys are lower case because tesseractLanguages lowers each code before looking it up.
    // Plain "zh", without a script, means Simplified Chinese.
    static const QHash<QString, QString> names{
        {u"en"_s, u"eng"_s},     {u"tr"_s, u"tur"_s},          {u"de"_s, u"deu"_s},
        {u"fr"_s, u"fra"_s},     {u"es"_s, u"spa"_s},          {u"it"_s, u"ita"_s},
        {u"pt"_s, u"por"_s},     {u"nl"_s, u"nld"_s},          {u"sv"_s, u"swe"_s},
        {u"da"_s, u"dan"_s},     {u"nb"_s, u"nor"_s},          {u"no"_s, u"nor"_s},
        {u"fi"_s, u"fin"_s},     {u"pl"_s, u"pol"_s},          {u"cs"_s, u"ces"_s},
        {u"sk"_s, u"slk"_s},     {u"hu"_s, u"hun"_s},          {u"ro"_s, u"ron"_s},
        {u"ru"_s, u"rus"_s},     {u"uk"_s, u"ukr"_s},          {u"el"_s, u"ell"_s},
        {u"ar"_s, u"ara"_s},     {u"he"_s, u"heb"_s},          {u"ja"_s, u"jpn"_s},
        {u"ko"_s, u"kor"_s},     {u"zh-hans"_s, u"chi_sim"_s}, {u"zh-hant"_s, u"chi_tra"_s},
        {u"zh"_s, u"chi_sim"_s}, {u"vi"_s, u"vie"_s},          {u"th"_s, u"tha"_s},
        {u"id"_s, u"ind"_s},     {u"ms"_s, u"msa"_s},          {u"hi"_s, u"hin"_s},
        {u"ca"_s, u"cat"_s},     {u"hr"_s, u"hrv"_s},          {u"bg"_s, u"bul"_s},
        {u"sl"_s, u"slv"_s},     {u"lt"_s, u"lit"_s},          {u"lv"_s, u"lav"_s},
        {u"et"_s, u"est"_s},     {u"sr"_s, u"srp"_s},          {u"fa"_s, u"fas"_s},
    };
    return names;
}

// "eng+tur" for {"en-US", "tr"}; throws for a code that names no language.
QString tesseractLanguages(const QStringList& languages)
{
    QStringList names;
    for (const QString& code : languages) {
        // Brings "zh_TW" and "zh-TW" to the same form, "zh-tw".
        const QString lower = code.trimmed().toLower().replace(u'_', u'-');
        QString name;
        // Chinese variants are tested before the general case, which keeps only the part before
        // the first hyphen and would turn "zh-Hant-TW" into "zh", hence Simplified.
        if (lower.startsWith("zh-hant"_L1) || lower == "zh-tw"_L1 || lower == "zh-hk"_L1)
            name = tesseractNames().value(u"zh-hant"_s);
        else if (lower.startsWith("zh-hans"_L1))
            name = tesseractNames().value(u"zh-hans"_s);
        else
            name = tesseractNames().value(lower.section(u'-', 0, 0));
        // Three or more characters without a separator, such as "deu", go through as typed.
        // Whether data for that name exists shows only when the engine is initialized.
        if (name.isEmpty() && lower.size() >= 3 && !lower.contains(u'-'))
            name = code.trimmed(); // tesseract's own name
        if (name.isEmpty())
            throw VexaVisionError(VexaVisionError::languageUnavailable,
                                  u"Unsupported recognition language \u201C%1\u201D."_s.arg(code));
        // "en-US" and "en-GB" both map to "eng", which is listed once; the order of first
        // appearance is kept.
        if (!names.contains(name))
            names.append(name);
    }
    // An empty list falls back to English.
    if (names.isEmpty())
        names.append(u"eng"_s);
    return names.join(u'+');
}

void requireImage(const QImage& image)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        throw VexaVisionError(VexaVisionError::invalidImage, u"The image is empty."_s);
}

// One recognition attempt. Tesseract has no device choice: it always runs on the processor.
VexaOCRResult performRecognition(const QImage& image, const QString& languages,
                                 RecognitionLevel level, bool cpuOnly)
{
    Q_UNUSED(cpuOnly)
    requireImage(image);
    tesseract::TessBaseAPI api;
    // A null data path leaves it to Tesseract to find its language data. Initialization also fails
    // when that data lacks what the LSTM engine needs.
    if (api.Init(nullptr, languages.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) != 0)
        throw VexaVisionError(
            VexaVisionError::languageUnavailable,
            u"The text recognition data for \u201C%1\u201D is not installed."_s.arg(languages));
    api.SetPageSegMode(tesseract::PSM_AUTO);

    // Transparent parts count as white paper, not as black.
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        // A new image has undefined pixels, so the white fill has to come before the drawing. The
        // painter ends with this block, before the image is converted.
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    QImage gray = opaque.convertToFormat(QImage::Format_Grayscale8);
    // Doubles smaller images at the accurate level only, which gives small print more pixels:
    // 800x600 becomes 1600x1200. The limits keep already large images from growing further.
    if (level == RecognitionLevel::accurate && gray.height() < 1200 && gray.width() < 4000)
        gray = gray.scaled(gray.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Taken after the scaling, because Tesseract reports boxes in pixels of the bitmap it is
    // given. Dividing by the same size cancels the doubling.
    const double width = gray.width(), height = gray.height();
    // One byte per pixel. The row length is passed separately because QImage pads its rows, so it
    // can exceed the width.
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    // Applies to the image set just before, so it must follow SetImage.
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0)
        throw VexaVisionError(VexaVisionError::recognitionFailed, u"Text recognition failed."_s);

    VexaOCRResult result;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    // No iterator means there is nothing to walk through: the result is empty, not an error.
    if (!it)
        return result;
    do {
        // The returned text belongs to the caller and was allocated with new[], hence the array
        // form of unique_ptr.
        std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        const QString text = QString::fromUtf8(utf8.get()).trimmed();
        int left = 0, top = 0, right = 0, bottom = 0;
        // Skips blank lines and lines without a box. `continue` in a do-while still evaluates the
        // condition, so the iterator moves on.
        if (text.isEmpty() ||
            !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            continue;
        VexaOCRLine line;
        line.text = text;
        // Tesseract reports percent: 87 becomes 0.87.
        line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
        // Turns pixels measured from the top left into fractions measured from the bottom left. In
        // a 2000x1000 bitmap, left 200, top 100, right 600 and bottom 200 give x 0.1, y 1 - 0.2 =
        // 0.8, width 0.2 and height 0.1.
        line.boundingBox = QRectF(left / width, 1.0 - bottom / height, (right - left) / width,
                                  (bottom - top) / height);
        result.lines.append(line);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return result;
}

// The image as a matrix of 8-bit RGB (a deep copy, independent of the QImage).
cv::Mat rgbMat(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // This matrix only borrows the memory of `rgb`, which is gone after the return; clone() is
    // what makes the result usable.
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                   size_t(rgb.bytesPerLine()))
        .clone();
}

// Brightness from 0 to 1 in double precision, the same element type as the window in
// translationalOffset; phaseCorrelate needs the types to match.
cv::Mat grayFloat(const QImage& image)
{
    cv::Mat gray;
    cv::cvtColor(rgbMat(image), gray, cv::COLOR_RGB2GRAY);
    cv::Mat result;
    gray.convertTo(result, CV_64F, 1.0 / 255.0);
    return result;
}

} // namespace

namespace detail {

// Returns the first attempt that does not throw: the requested level, the same level with cpuOnly
// set, then fast with cpuOnly. Exceptions from the first two are dropped and only the last one's
// reaches the caller. With accurate false, all three run at the fast level.
VexaOCRResult runRecognitionLadder(
    bool accurate,
    const std::function<VexaOCRResult(VexaVisionServices::RecognitionLevel, bool cpuOnly)>& attempt)
{
    const RecognitionLevel level = accurate ? RecognitionLevel::accurate : RecognitionLevel::fast;
    try {
        return attempt(level, false);
    } catch (...) {
    }
    try {
        return attempt(level, true);
    } catch (...) {
    }
    return attempt(RecognitionLevel::fast, true);
}

} // namespace detail

namespace VexaVisionServices {

VexaOCRResult recognizeText(const QImage& image, const QStringList& languages, bool accurate)
{
    return detail::runRecognitionLadder(accurate, [&](RecognitionLevel level, bool cpuOnly) {
        // The language codes are translated inside the attempt, so an unsupported code throws on
        // every rung and surfaces from the last.
        return performRecognition(image, tesseractLanguages(languages), level, cpuOnly);
    });
}

VexaImageFeaturePrint featurePrint(const QImage& image)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        throw VexaVisionError(VexaVisionError::featurePrintUnavailable,
                              u"Could not compute image feature print."_s);
    const cv::Mat rgb = rgbMat(image);

    VexaImageFeaturePrint print;
    // 64 brightness coefficients and 3 x 16 histogram bins make 112 values; their order is fixed,
    // so prints can be compared element by element.
    print.data.reserve(64 + 48);

    // Brightness layout: the lowest 8x8 cosine-transform coefficients of a 32x32 thumbnail.
    cv::Mat gray, small, coefficients;
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    gray.convertTo(gray, CV_32F, 1.0 / 255.0);
    // Squeezes the image to 32x32 whatever its proportions, averaging over source areas when
    // shrinking, so size and fine detail hardly count.
    cv::resize(gray, small, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    cv::dct(small, coefficients);
    cv::Mat block = coefficients(cv::Rect(0, 0, 8, 8)).clone();
    // Scaling to unit length evens out overall contrast. For an all-black image the norm is 0; the
    // division is skipped and the 64 values stay 0.
    const double norm = cv::norm(block, cv::NORM_L2);
    if (norm > 0)
        block /= norm;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            print.data.append(block.at<float>(y, x));

    // Colour: a 16-bin histogram per channel, as fractions of the pixels.
    std::vector<cv::Mat> channels;
    // The planes come out as red, green, blue, the channel order rgbMat delivers.
    cv::split(rgb, channels);
    const double pixels = double(rgb.total());
    for (const cv::Mat& channel : channels) {
        // The top four bits choose the bin: 200 >> 4 is 12, and 255 lands in the last bin, 15.
        int bins[16] = {};
        for (int y = 0; y < channel.rows; ++y) {
            const uchar* row = channel.ptr<uchar>(y);
            for (int x = 0; x < channel.cols; ++x)
                ++bins[row[x] >> 4];
        }
        // Dividing by the pixel count makes images of different sizes comparable.
        for (int count : bins)
            print.data.append(float(count / pixels));
    }
    return print;
}

QPointF translationalOffset(const QImage& from, const QImage& to)
{
    requireImage(from);
    requireImage(to);
    cv::Mat a = grayFloat(from), b = grayFloat(to);
    // Phase correlation needs equal sizes. Images of 100x80 and 120x60 are both padded to 120x80
    // with black on the right and at the bottom, so their top-left corners stay aligned and the
    // padding adds no shift.
    const int width = std::max(a.cols, b.cols), height = std::max(a.rows, b.rows);
    // The Hanning window needs at least two pixels each way; anything smaller counts as not
    // shifted.
    if (width < 2 || height < 2)
        return {};
    if (a.cols != width || a.rows != height)
        cv::copyMakeBorder(a, a, 0, height - a.rows, 0, width - a.cols, cv::BORDER_CONSTANT, 0);
    if (b.cols != width || b.rows != height)
        cv::copyMakeBorder(b, b, 0, height - b.rows, 0, width - b.cols, cv::BORDER_CONSTANT, 0);

    // Fades the images out towards the edges. The Fourier transform treats them as repeating, and
    // hard borders would otherwise add a false match.
    cv::Mat window;
    cv::createHanningWindow(window, a.size(), CV_64F);
    double response = 0;
    const cv::Point2d shift = cv::phaseCorrelate(a, b, window, &response);
    // Without a usable correlation peak the answer is a zero offset, which a caller cannot tell
    // from images that are already aligned. Otherwise content lying 5 pixels to the right and 3
    // down gives (-5, 3).
    if (!std::isfinite(shift.x) || !std::isfinite(shift.y) || !std::isfinite(response) ||
        response <= 0)
        return {};
    // `shift` is how far the content of `to` lies from that of `from` (x right, y down); the
    // alignment moves it back, with y turned upwards.
    return QPointF(-shift.x, shift.y);
}

} // namespace VexaVisionServices
