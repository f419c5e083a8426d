// The disk tool writes its property lists itself; readers of its output may compare it with
// what libplist writes, so the bytes must be the same as libplist's for the same values.

#include "Platform/Linux/diskutil/PropertyList.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <string>

using diskutil::PlistValue;

namespace {

std::string libplistXml(plist_t root)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    std::string out = xml ? std::string(xml, length) : std::string();
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

} // namespace

TEST(DiskutilPropertyList, WritesTheSameBytesAsLibplist)
{
    // Strings that need escaping or carry bytes an XML writer might touch.
    const char* const strings[] = {
        "",
        "plain",
        "a & b < c > d",
        "quotes \" and ' stay",
        "tab\tnew line\ncarriage\r",
        "D\xc3\xa4t\xc3\xa4 Part",
        "&amp; already",
    };
    for (const char* text : strings) {
        SCOPED_TRACE(text);
        PlistValue ours = PlistValue::dict();
        ours.set(text, PlistValue::string(text));
        plist_t theirs = plist_new_dict();
        plist_dict_set_item(theirs, text, plist_new_string(text));
        EXPECT_EQ(ours.toXml(), libplistXml(theirs));
    }

    const uint64_t numbers[] = {0, 1, 512, 274877906944ULL, 9223372036854775807ULL};
    for (uint64_t number : numbers) {
        SCOPED_TRACE(number);
        PlistValue ours = PlistValue::array();
        ours.append(PlistValue::integer(number));
        plist_t theirs = plist_new_array();
        plist_array_append_item(theirs, plist_new_uint(number));
        EXPECT_EQ(ours.toXml(), libplistXml(theirs));
    }
}

TEST(DiskutilPropertyList, NestingEmptyContainersAndKeyOrder)
{
    // A listing-shaped document: nested arrays and dictionaries, empty ones, booleans, a key
    // set twice (replaced in place) and a key removed and set again (moves to the end).
    PlistValue ours = PlistValue::dict();
    plist_t theirs = plist_new_dict();

    ours.set("AllDisks", PlistValue::array());
    plist_dict_set_item(theirs, "AllDisks", plist_new_array());

    PlistValue entry = PlistValue::dict();
    plist_t theirEntry = plist_new_dict();
    entry.set("DeviceIdentifier", PlistValue::string("disk7"));
    plist_dict_set_item(theirEntry, "DeviceIdentifier", plist_new_string("disk7"));
    entry.set("MediaName", PlistValue::string("model"));
    plist_dict_set_item(theirEntry, "MediaName", plist_new_string("model"));
    entry.set("Internal", PlistValue::boolean(false));
    plist_dict_set_item(theirEntry, "Internal", plist_new_bool(0));
    entry.set("Ejectable", PlistValue::boolean(true));
    plist_dict_set_item(theirEntry, "Ejectable", plist_new_bool(1));
    entry.set("Internal", PlistValue::boolean(true));
    plist_dict_set_item(theirEntry, "Internal", plist_new_bool(1));
    entry.remove("MediaName");
    plist_dict_remove_item(theirEntry, "MediaName");
    entry.set("MediaName", PlistValue::string("name"));
    plist_dict_set_item(theirEntry, "MediaName", plist_new_string("name"));
    entry.set("Partitions", PlistValue::array());
    plist_dict_set_item(theirEntry, "Partitions", plist_new_array());
    entry.set("Nothing", PlistValue::dict());
    plist_dict_set_item(theirEntry, "Nothing", plist_new_dict());

    PlistValue entries = PlistValue::array();
    plist_t theirEntries = plist_new_array();
    entries.append(std::move(entry));
    plist_array_append_item(theirEntries, theirEntry);
    PlistValue inner = PlistValue::array();
    inner.append(PlistValue::string("disk7s1"));
    entries.append(std::move(inner));
    plist_t theirInner = plist_new_array();
    plist_array_append_item(theirInner, plist_new_string("disk7s1"));
    plist_array_append_item(theirEntries, theirInner);
    ours.set("AllDisksAndPartitions", std::move(entries));
    plist_dict_set_item(theirs, "AllDisksAndPartitions", theirEntries);

    EXPECT_EQ(ours.toXml(), libplistXml(theirs));
    EXPECT_EQ(PlistValue::dict().toXml(), libplistXml(plist_new_dict()));
}
