#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// Reading a small file that anyone able to write its folder may have replaced: a link, a FIFO,
// a device or a huge file in its place must neither hang nor exhaust the reader.
namespace VexaRegularFile {

// The records the kit keeps (account tokens, sync records, the agent browser's token) are far
// smaller than this.
inline constexpr qint64 recordLimit = 2 * 1024 * 1024;

// The whole content of the regular file at `path`, at most `maxBytes` long. The last part of
// the path is not followed when it is a symbolic link, and the open never waits (a FIFO does
// not block it). Anything else — no such file, a link, a FIFO, a device, a folder, a file
// larger than `maxBytes` or one that grows past it while read, a read error — reads as none.
// With `links` follow, a symbolic link in the last part is followed (a file that users may keep
// behind a link); what it leads to must still be a regular file.
enum class Links { refuse, follow };
std::optional<QByteArray> read(const QString& path, qint64 maxBytes = recordLimit,
                               Links links = Links::refuse);

} // namespace VexaRegularFile
