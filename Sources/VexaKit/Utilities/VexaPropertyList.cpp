#include "VexaPropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdlib>

namespace {

// Property-list dates count seconds from 2001-01-01T00:00:00Z.
constexpr qint64 kPlistEpochOffset = 978307200;

QString takeCString(char* text)
{
    QString result = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return result;
}

QVariant valueAt(plist_t node, int depth, int maxDepth)
{
    if (!node || depth > maxDepth)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Negative integers come back as their two's-complement bits.
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        return QVariant(takeCString(text));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 ms = (kPlistEpochOffset + sec) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray data(bytes ? bytes : "", bytes ? static_cast<qsizetype>(length) : 0);
        std::free(bytes);
        return QVariant(data);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i)
            list.append(valueAt(plist_array_get_item(node, i), depth + 1, maxDepth));
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return QVariant(map);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key || !value) {
                std::free(key);
                break;
            }
            const QString name = takeCString(key);
            map.insert(name, valueAt(value, depth + 1, maxDepth));
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        return {};
    }
}

} // namespace

QVariant detail::propertyListValue(plist_t node, int maxDepth)
{
    return valueAt(node, 0, maxDepth);
}
