/*
 * Builds a tree of values in memory and turns it into XML text in one recursive pass. The static
 * makers fix the kind of a value; set, remove and append then fill the one item list that both
 * container kinds share, without checking the kind, so callers must match the call to it. A
 * container takes its children by value and gives no access to them afterwards, so a child is
 * filled before it is added.
 */
#pragma once

// A small property-list builder and XML writer for the disk tool's output: strings, booleans,
// integers, arrays and dictionaries, written in the layout libplist writes (tab indentation,
// <array/> and <dict/> when empty, & < > escaped), so the tool needs no shared library for it.
// Dictionaries keep their keys in insertion order; setting a key again replaces its value in
// place.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace diskutil {

class PlistValue {
public:
    enum class Kind { String, Bool, Integer, Array, Dict };

    static PlistValue string(std::string text)
    {
        PlistValue v(Kind::String);
        v.text_ = std::move(text);
        return v;
    }
    static PlistValue boolean(bool flag)
    {
        PlistValue v(Kind::Bool);
        v.number_ = flag ? 1 : 0;
        return v;
    }
    static PlistValue integer(uint64_t number)
    {
        PlistValue v(Kind::Integer);
        v.number_ = number;
        return v;
    }
    static PlistValue array() { return PlistValue(Kind::Array); }
    static PlistValue dict() { return PlistValue(Kind::Dict); }

    Kind kind() const { return kind_; }

    // Dictionaries.
    void set(const std::string& key, PlistValue value)
    {
        // A linear search keeps each key at most once, which lets remove stop at its first match.
        for (auto& item : items_)
            if (item.first == key) {
                item.second = std::move(value);
                return;
            }
        items_.emplace_back(key, std::move(value));
    }
    void remove(const std::string& key)
    {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) {
                // The erase invalidates the iterator, so the loop must end here; a key that is not
                // present leaves the dictionary as it was.
                items_.erase(it);
                return;
            }
    }
    // Arrays.
    void append(PlistValue value) { items_.emplace_back(std::string(), std::move(value)); }

    // The whole document: XML declaration, document type, <plist> and this value.
    std::string toXml() const
    {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n";
        write(out, 0);
        out += "</plist>\n";
        return out;
    }

private:
    explicit PlistValue(Kind kind) : kind_(kind) {}

    static void escaped(std::string& out, const std::string& text)
    {
        // One pass over the input, so the & of an entity just written is not escaped again: a<b&c
        // gives a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters never equal these three and
        // pass through whole.
        for (char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
            }
        }
    }

    void write(std::string& out, int depth) const
    {
        // Each call starts at the beginning of a line and ends with a newline; the parent's loop
        // relies on both.
        out.append(size_t(depth), '\t');
        switch (kind_) {
        case Kind::String:
            out += "<string>";
            escaped(out, text_);
            out += "</string>\n";
            return;
        case Kind::Bool:
            out += number_ ? "<true/>\n" : "<false/>\n";
            return;
        case Kind::Integer: {
            // Written signed, as libplist writes integers.
            char digits[32];
            // Values above the signed maximum come out negative: 18446744073709551615 is written
            // as -1. The longest text is 20 characters, which fits the buffer with its terminator.
            std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number_));
            out += "<integer>";
            out += digits;
            out += "</integer>\n";
            return;
        }
        case Kind::Array:
        case Kind::Dict: {
            const char* tag = kind_ == Kind::Array ? "array" : "dict";
            if (items_.empty()) {
                out += '<';
                out += tag;
                out += "/>\n";
                return;
            }
            out += '<';
            out += tag;
            out += ">\n";
            for (const auto& item : items_) {
                if (kind_ == Kind::Dict) {
                    // A key stands at the same depth as its value: in the root dictionary, depth
                    // 0, both get one tab.
                    out.append(size_t(depth + 1), '\t');
                    out += "<key>";
                    escaped(out, item.first);
                    out += "</key>\n";
                }
                item.second.write(out, depth + 1);
            }
            out.append(size_t(depth), '\t');
            out += "</";
            out += tag;
            out += ">\n";
            return;
        }
        }
    }

    Kind kind_;
    std::string text_;
    // Holds the integer, or 1 or 0 for a boolean.
    uint64_t number_ = 0;
    // Array items carry an empty key, which write skips.
    std::vector<std::pair<std::string, PlistValue>> items_;
};

} // namespace diskutil
