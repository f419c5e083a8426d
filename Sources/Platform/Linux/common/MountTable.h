#pragma once

// The kernel's mount table (/proc/<pid>/mountinfo) as its lines read: the one parser every
// program of the bundle reads it with, below everything that asks file systems anything (the
// bounded askers use it too; MountInfo.h builds on it). Header only, plain C++.
//
// A line: "id parent major:minor root mount-point options [optional fields...] - type source
// super-options". Blanks, tabs, line breaks and backslashes in the paths are written as \ooo.

#include "WholeFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <vector>

namespace vexa::mounts {

struct Entry {
    int id = 0;
    int parentId = 0;
    dev_t device = 0;       // major:minor as the table gives it (0:N for FUSE and btrfs)
    std::string root;       // the mounted subtree of the file system ("/" unless a bind mount)
    std::string mountPoint; // unescaped
    std::string options;    // per mount: rw,nosuid,...
    std::vector<std::string> optionalFields; // shared:N, master:N, propagate_from:N, unbindable
    std::string fsType;
    std::string source;       // unescaped
    std::string superOptions; // per file system

    // The peer group an optional field names ("shared:N" with "shared"); 0 when none.
    int group(std::string_view tag) const
    {
        for (const std::string& field : optionalFields)
            if (field.size() > tag.size() + 1 && field.compare(0, tag.size(), tag) == 0 &&
                field[tag.size()] == ':')
                return std::atoi(field.c_str() + tag.size() + 1);
        return 0;
    }
    bool readOnly() const { return hasOption(options, "ro") || hasOption(superOptions, "ro"); }

    static bool hasOption(std::string_view list, std::string_view option)
    {
        size_t at = 0;
        while (at <= list.size()) {
            size_t end = list.find(',', at);
            if (end == std::string_view::npos)
                end = list.size();
            if (list.substr(at, end - at) == option)
                return true;
            at = end + 1;
        }
        return false;
    }
};

// `field` as the table writes one: a backslash and each control character (DEL too) as a
// backslash and three octal digits, and, with `blanks`, each blank as well, so that the field
// holds no line break and (with `blanks`) no blank. Any other byte stays as it is.
inline std::string escape(std::string_view field, bool blanks = true)
{
    std::string out;
    out.reserve(field.size());
    for (const char c : field) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\' || byte < 0x20 || byte == 0x7f || (blanks && c == ' ')) {
            out += '\\';
            out += char('0' + (byte >> 6));
            out += char('0' + ((byte >> 3) & 7));
            out += char('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    return out;
}

// A field of the table with its \ooo escapes undone.
inline std::string unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// One line of the table; false when it is not one.
inline bool parseLine(std::string_view line, Entry& entry)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start)
            fields.emplace_back(line.substr(start, at - start));
    }
    if (fields.size() < 6)
        return false;
    unsigned major = 0, minor = 0;
    const std::string numbers(fields[2]);
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2)
        return false;
    entry = Entry{};
    entry.id = std::atoi(std::string(fields[0]).c_str());
    entry.parentId = std::atoi(std::string(fields[1]).c_str());
    entry.device = makedev(major, minor);
    entry.root = unescape(fields[3]);
    entry.mountPoint = unescape(fields[4]);
    entry.options = std::string(fields[5]);
    size_t i = 6;
    while (i < fields.size() && fields[i] != "-")
        entry.optionalFields.emplace_back(fields[i++]);
    const auto after = [&](size_t n) {
        return i + n < fields.size() ? fields[i + n] : std::string_view();
    };
    entry.fsType = std::string(after(1));
    entry.source = unescape(after(2));
    entry.superOptions = std::string(after(3));
    return true;
}

inline std::vector<Entry> parse(std::string_view text)
{
    std::vector<Entry> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        Entry entry;
        if (parseLine(text.substr(at, end - at), entry))
            entries.push_back(std::move(entry));
        at = end + 1;
    }
    return entries;
}

inline std::string readWholeFile(const std::string& path)
{
    return vexa::readWholeFile(path).value_or(std::string());
}

// This process's mount table, or another process's (`pid` "1234").
inline std::vector<Entry> read(const std::string& pid = "self")
{
    return parse(readWholeFile("/proc/" + pid + "/mountinfo"));
}

} // namespace vexa::mounts
