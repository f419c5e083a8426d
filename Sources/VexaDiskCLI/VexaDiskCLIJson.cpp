/*
 * Turns a Qt JSON value into compact UTF-8 text with no spaces or line breaks, so one reply fits
 * on one line. A recursive walk adds each value to a single shared byte array, in document order.
 * Object keys take the same path as string values, so both follow the same escaping rules.
 */
#include "VexaDiskCLIJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// Works on bytes, not characters: bytes from 0x80 up belong to multi-byte UTF-8 sequences and must
// pass through unchanged. The cast to unsigned keeps them from comparing as negative and being
// taken for control characters below.
void appendEscaped(QByteArray& out, const QByteArray& utf8)
{
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
                out += "\\u00" + QByteArray::number(c, 16).rightJustified(2, '0');
            else
                out += ch;
        }
    }
}

// A lone surrogate U+DC80 to U+DCFF stands for a byte that was no UTF-8 (of a file name): it is
// written as its \u escape ("\udcff" for the byte 0xFF), which a reader that knows the
// convention (Python's surrogateescape) turns back into the byte; nothing is lost. Any other
// lone surrogate is escaped as it is.
void appendString(QByteArray& out, const QString& text)
{
    out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (!QChar::isSurrogate(u))
            continue;
        // A valid pair stays in the run, since only both halves together convert to one UTF-8
        // character.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        appendEscaped(out, QStringView(text).mid(runStart, i - runStart).toUtf8());
        out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
        runStart = i + 1;
    }
    appendEscaped(out, QStringView(text).mid(runStart).toUtf8());
    out += '"';
}

void append(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // The double only picks the form: beyond 2^53 it may be rounded, so the digits come from
        // the value itself. For fractions, 17 significant digits are enough to read the same
        // double back.
        if (std::isfinite(d) && std::trunc(d) == d)
            out += QByteArray::number(value.toInteger()); // exact for 64-bit integers
        else
            out += QByteArray::number(d, 'g', 17);
        break;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            append(out, item);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        // Sorted keys give equal objects identical bytes.
        std::sort(keys.begin(), keys.end());
        out += '{';
        bool first = true;
        for (const QString& key : keys) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            append(out, object.value(key));
        }
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray vexaDiskCLIEncodeJson(const QJsonValue& value)
{
    QByteArray out;
    append(out, value);
    return out;
}
