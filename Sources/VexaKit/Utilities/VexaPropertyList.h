#pragma once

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

} // namespace detail
