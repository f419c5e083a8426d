#pragma once

#include "Utilities/VexaError.h"
#include "Vision/VexaImageFeaturePrint.h"
#include "Vision/VexaOCRResult.h"

#include <QImage>
#include <QPointF>
#include <QStringList>
#include <functional>

// Text recognition and image comparison, as blocking calls on any thread.
//
// Text is recognized with tesseract (its LSTM engine and the language data Debian installs, e.g.
// tesseract-ocr-eng and tesseract-ocr-tur). Languages are given as BCP 47 codes ("en-US",
// "tr-TR", "tr") or as tesseract's own names ("eng"); all of them are used together, and no
// languages means English. The accurate level feeds small images at twice their size, which
// helps small print; the fast level takes them as they are.
//
// The feature print and the translational offset use OpenCV (core and imgproc); the offset
// comes from phase correlation.
namespace VexaVisionServices {

enum class RecognitionLevel { fast, accurate };

// Up to three attempts (the level asked for; the same on the processor only; the fast level on
// the processor only); the first that succeeds is the answer, else the last one's error.
// Tesseract always runs on the processor, so the second attempt repeats the first.
VexaOCRResult recognizeText(const QImage& image, const QStringList& languages, bool accurate);

// Throws VexaVisionError (domain "VexaVisionServices", code 1, "Could not compute image feature
// print.") when the image holds nothing to describe.
VexaImageFeaturePrint featurePrint(const QImage& image);

// The translation that aligns `to` with `from`, in pixels, x to the right and y upwards: when
// `to` shows the content of `from` moved 10 pixels right and 5 down, the answer is (-10, 5).
// Images of different sizes are compared on the larger canvas. When no alignment can be found
// (e.g. images without any structure) the answer is (0, 0).
QPointF translationalOffset(const QImage& from, const QImage& to);

} // namespace VexaVisionServices

// A failure of the recognition or comparison engines, or of their input.
class VexaVisionError : public VexaError {
public:
    enum Code {
        featurePrintUnavailable = 1,
        invalidImage = 2,
        languageUnavailable = 3,
        recognitionFailed = 4,
    };
    VexaVisionError(int code, const QString& description,
                    const QString& domain = QStringLiteral("VexaVisionServices"))
        : domain_(domain), code_(code), description_(description)
    {
    }
    QString domain() const { return domain_; }
    int code() const { return code_; }
    QString localizedDescription() const override { return description_; }

private:
    QString domain_;
    int code_;
    QString description_;
};

namespace detail {
// The attempt ladder of recognizeText, over any attempt (level, processor only).
VexaOCRResult runRecognitionLadder(
    bool accurate,
    const std::function<VexaOCRResult(VexaVisionServices::RecognitionLevel, bool cpuOnly)>&
        attempt);
} // namespace detail
