/*
 * Walks the text once, line by line, splitting each into fields, and keeps in input order those
 * with an absolute path and a valid address range.
 */
#include "Platform/DiskFileMappings.h"

#include <QList>

std::vector<DiskFileMapping> diskFileMappings(QByteArrayView maps)
{
    std::vector<DiskFileMapping> found;
    qsizetype at = 0;
    while (at < maps.size()) {
        qsizetype end = maps.indexOf('\n', at);
        // A last line without a newline runs to the end; `at` then passes the size and the loop
        // stops.
        if (end < 0)
            end = maps.size();
        const QByteArray line = maps.sliced(at, end - at).toByteArray();
        at = end + 1;
        // start-end perms offset dev inode path
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Anonymous mappings have no sixth field, and names such as [heap] don't begin with a
        // slash.
        if (fields.size() < 6 || !fields[5].startsWith('/'))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        bool startOk = false, endOk = false;
        DiskFileMapping mapping;
        // value() gives an empty array for a missing part, so the parse fails and the line is
        // dropped below.
        mapping.start = range.value(0).toULongLong(&startOk, 16);
        mapping.end = range.value(1).toULongLong(&endOk, 16);
        mapping.writable = fields[1].contains('w');
        mapping.shared = fields[1].contains('s');
        // The path may hold spaces: all after the inode.
        const qsizetype pathAt = line.indexOf('/');
        mapping.path = line.sliced(pathAt).trimmed();
        if (startOk && endOk && mapping.end > mapping.start)
            found.push_back(std::move(mapping));
    }
    return found;
}
