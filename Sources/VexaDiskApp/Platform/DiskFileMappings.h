#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

// A file mapping of a process (a line of /proc/<pid>/maps).
struct DiskFileMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = false;
    bool shared = false;
    QByteArray path;
};

// The file mappings of `maps` (the text of /proc/<pid>/maps): the lines naming a path, in their
// order (the path may hold spaces; a deleted file's ends in " (deleted)").
std::vector<DiskFileMapping> diskFileMappings(QByteArrayView maps);
