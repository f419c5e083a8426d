/*
 * Converts parsed libplist trees into Qt variants, and measures how deep a property list nests
 * while it is still raw bytes. The two halves share no state: the conversion recurses over a tree,
 * while the depth check picks a binary or a text walk from the leading bytes and keeps its own
 * bookkeeping instead of recursing. A caller that wants protection from deep nesting has to run
 * the check before parsing.
 */
#include "VexaPropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Property-list dates count seconds from 2001-01-01T00:00:00Z.
constexpr qint64 kPlistEpochOffset = 978307200;

// Takes ownership of `text`: it is decoded into a QString first and freed afterwards, so the
// caller must not touch it again. Null gives a null string.
QString takeCString(char* text)
{
    QString result = text ? detail::decodeUtf8Losslessly(text, qsizetype(std::strlen(text)))
                          : QString();
    std::free(text);
    return result;
}

QVariant valueAt(plist_t node, int depth, int maxDepth)
{
    // The top node has depth 0, so with a `maxDepth` of 2 a node three levels down is cut off
    // here, which also bounds the recursion.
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
        // The 64-bit offset makes the whole sum 64-bit, so multiplying by 1000 cannot overflow.
        // For sec = 1 and usec = 500000 this gives 978307201500; fractions below a millisecond are
        // dropped.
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
        // A child past the limit is still appended, as an invalid value, so list positions match
        // the array.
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
            // A null key marks the end of the dictionary. Freeing a null key does nothing, so one
            // exit serves both conditions.
            if (!key || !value) {
                std::free(key);
                break;
            }
            // The key is a copy that takeCString frees; `value` still belongs to the tree and must
            // not be freed.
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

// --- Nesting depth without parsing ----------------------------------------------------------

quint64 bigEndian(const char* bytes, int size)
{
    // The bytes 0x01 0x02 give 258. The unsigned cast stops bytes of 0x80 and above from being
    // sign-extended; callers keep `size` at 8 or less, as more would push the leading bytes out.
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The binary form: a trailer names the offset table, each object starts with a marker byte;
// arrays (0xA), sets (0xC) and dictionaries (0xD) hold references (object numbers). The
// deepest path from the top object, found without recursion; a loop is refused.
bool binaryNestsWithin(const QByteArray& bytes, int maxDepth)
{
    const qsizetype size = bytes.size();
    // 8 header bytes and the 32-byte trailer make 40; anything shorter is left to the parser.
    if (size < 40)
        return true;
    const char* data = bytes.constData();
    const char* trailer = data + size - 32;
    const int offsetSize = static_cast<unsigned char>(trailer[6]);
    const int refSize = static_cast<unsigned char>(trailer[7]);
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 table = bigEndian(trailer + 24, 8);
    // Dividing the space after the table's start avoids overflow in count * offsetSize: with 40
    // bytes left and 2-byte offsets, at most 20 objects fit. The cap on `count` also bounds the
    // vectors allocated below.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 ||
        count > quint64(size) || top >= count || table >= quint64(size) ||
        (quint64(size) - table) / quint64(offsetSize) < count)
        return false;
    const auto offsetOf = [&](quint64 object) {
        return bigEndian(data + table + object * quint64(offsetSize), offsetSize);
    };
    // The references an object holds: where they start and how many there are.
    const auto references = [&](quint64 object, quint64* first, quint64* n) -> bool {
        *n = 0;
        // Requires object < count; together with the table check above, that keeps this read
        // inside the buffer.
        const quint64 at = offsetOf(object);
        if (at >= quint64(size))
            return false;
        const unsigned char marker = static_cast<unsigned char>(data[at]);
        const int kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return true;
        quint64 items = marker & 0x0F;
        quint64 start = at + 1;
        // A low nibble of 0xF means the count follows as an integer object. For AF 10 14 the width
        // is 1 << 0 = 1, the count is 0x14 = 20, and the references start three bytes after the
        // marker.
        if (items == 0x0F) {
            if (start >= quint64(size))
                return false;
            const unsigned char intMarker = static_cast<unsigned char>(data[start]);
            const int width = 1 << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || width > 8 || start + 1 + quint64(width) > quint64(size))
                return false;
            items = bigEndian(data + start + 1, width);
            start += 1 + quint64(width);
        }
        if (kind == 0xD) {
            // Keys first, then values: only the values nest.
            if (items > quint64(size))
                return false;
            // Three pairs with 2-byte references skip 6 bytes of keys.
            start += items * quint64(refSize);
        }
        // `start` is compared first because the unsigned subtraction would wrap if it lay beyond
        // the end.
        if (items > quint64(size) || start > quint64(size) ||
            (quint64(size) - start) / quint64(refSize) < items)
            return false;
        *first = start;
        *n = items;
        return true;
    };

    // An open object is on the current path, so meeting it again means a loop. A done object has
    // its final height and is not walked again when several containers share it.
    enum : unsigned char { kUnseen, kOpen, kDone };
    std::vector<unsigned char> state(count, kUnseen);
    // The longest chain of references below an object: 0 for a scalar or an empty container, 1 for
    // [1], 2 for [[1]].
    std::vector<int> height(count, 0);
    struct Frame {
        quint64 object;
        quint64 first;
        quint64 items;
        quint64 next;
    };
    std::vector<Frame> stack;
    const auto enter = [&](quint64 object) -> bool {
        Frame frame{object, 0, 0, 0};
        if (!references(object, &frame.first, &frame.items))
            return false;
        state[object] = kOpen;
        height[object] = frame.items > 0 ? 1 : 0;
        stack.push_back(frame);
        // The stack holds the path including the top object at depth 0, so a limit of 2 allows
        // three entries.
        return stack.size() <= std::size_t(maxDepth) + 1;
    };
    if (!enter(top))
        return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.items) {
            state[frame.object] = kDone;
            const int h = height[frame.object];
            stack.pop_back();
            if (!stack.empty())
                height[stack.back().object] = std::max(height[stack.back().object], h + 1);
            continue;
        }
        const quint64 child = bigEndian(data + frame.first + frame.next * quint64(refSize), refSize);
        // Advance before enter() runs: its push_back may move the stack's storage and leave
        // `frame` dangling.
        ++frame.next;
        if (child >= count || state[child] == kOpen)
            return false;
        if (state[child] == kDone) {
            // The shared child's known height stands in for a second walk. With a limit of 3, a
            // frame at depth 1 and a child of height 2 give 3 + 2 - 1 = 4, which is refused.
            height[frame.object] = std::max(height[frame.object], height[child] + 1);
            if (height[frame.object] + int(stack.size()) - 1 > maxDepth)
                return false;
            continue;
        }
        if (!enter(child))
            return false;
    }
    return height[top] <= maxDepth;
}

// The XML form: open <array> and <dict> elements, counted along the text; comments, CDATA,
// declarations and processing instructions are passed over.
bool xmlNestsWithin(const QByteArray& bytes, int maxDepth)
{
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    // Without a closing marker this returns `end`, which finishes the scan.
    const auto skipPast = [&](const char* from, const char* marker) {
        const std::size_t length = std::strlen(marker);
        for (const char* q = from; q + length <= end; ++q)
            if (std::memcmp(q, marker, length) == 0)
                return q + length;
        return end;
    };
    const auto startsWith = [&](const char* at, const char* word) {
        const std::size_t length = std::strlen(word);
        return std::size_t(end - at) >= length && std::memcmp(at, word, length) == 0;
    };
    // Keeps a longer name such as <arrays> from counting as <array>.
    const auto isNameEnd = [&](const char* at) {
        return at == end || *at == '>' || *at == '/' || *at == ' ' || *at == '\t' ||
               *at == '\n' || *at == '\r';
    };
    int depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)));
        if (!p)
            break;
        ++p;
        // Comments and CDATA must be tested before the plain "!" case, which stops at the first
        // '>' and would then count tags written inside them.
        if (startsWith(p, "!--")) {
            p = skipPast(p + 3, "-->");
        } else if (startsWith(p, "![CDATA[")) {
            p = skipPast(p + 8, "]]>");
        } else if (startsWith(p, "?")) {
            p = skipPast(p + 1, "?>");
        } else if (startsWith(p, "!")) {
            p = skipPast(p + 1, ">");
        } else {
            const bool closing = p < end && *p == '/';
            const char* name = closing ? p + 1 : p;
            const char* after = nullptr;
            if (startsWith(name, "array") && isNameEnd(name + 5))
                after = name + 5;
            else if (startsWith(name, "dict") && isNameEnd(name + 4))
                after = name + 4;
            const char* close = static_cast<const char*>(std::memchr(p, '>', std::size_t(end - p)));
            const char* next = close ? close + 1 : end;
            // A surplus closing tag leaves the depth at 0, so it cannot offset later nesting. A
            // self-closing <array/> has '/' just before '>' and adds no level; a tag with no '>'
            // counts as open.
            if (after && closing) {
                depth = std::max(0, depth - 1);
            } else if (after && !(close && close > after && close[-1] == '/')) {
                if (++depth > maxDepth)
                    return false;
            }
            p = next;
        }
    }
    return true;
}

} // namespace

bool detail::propertyListNestsWithin(const QByteArray& bytes, int maxDepth)
{
    // Whatever lacks this prefix gets the text scan, even if it is not XML; without array or dict
    // tags it passes.
    if (bytes.startsWith("bplist00"))
        return binaryNestsWithin(bytes, maxDepth);
    return xmlNestsWithin(bytes, maxDepth);
}

QVariant detail::propertyListValue(plist_t node, int maxDepth)
{
    return valueAt(node, 0, maxDepth);
}
