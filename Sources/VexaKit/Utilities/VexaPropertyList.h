#pragma once

#include "VexaPathBytes.h"

#include <QVariant>

#include <memory>
#include <plist/plist.h>
#include <type_traits>

namespace detail {

// Frees a libplist node and everything below it.
struct PlistDeleter {
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

// The value of a property-list node: a bool, a signed 64-bit integer, a double, a string, a
// byte array, a UTC date, a list or a map. Unknown nodes, and nodes nested deeper than
// `maxDepth`, give an invalid value.
QVariant propertyListValue(plist_t node, int maxDepth);

// Whether the property list in `bytes` (binary or XML) nests its arrays and dictionaries at
// most `maxDepth` deep, checked without building it: the parser and the node tree's release
// recurse once per level, so a file nested a few hundred thousand deep would exhaust the stack.
// A binary list whose objects refer to one another in a loop, or whose tables point outside it,
// is refused as well. Anything else (no such structure, a damaged text) passes: the parser
// judges it.
bool propertyListNestsWithin(const QByteArray& bytes, int maxDepth);

} // namespace detail
