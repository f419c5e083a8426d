#pragma once

#include <QByteArray>
#include <QString>

class QUrl;

// A path is the bytes the kernel knows it by, which need not be UTF-8. Here it is carried as a
// QString that keeps every byte: a byte that is no UTF-8 is the lone surrogate U+DC00 + byte
// (U+DC80 to U+DCFF), the convention Python calls surrogateescape (the command-line tool's
// JSON writes it as "\udcNN"). Qt's own file classes and QFile::encodeName/decodeName turn such
// a byte into U+FFFD and cannot give it back: a path that may come from a disk goes to the
// system through these functions and POSIX calls. People see it through vexaShownText only.

namespace detail {

// Text from bytes that should be UTF-8, without losing any: each byte that is not part of a
// valid UTF-8 sequence becomes the lone surrogate U+DC00 + byte.
QString decodeUtf8Losslessly(const char* bytes, qsizetype size);

// The bytes a text read by decodeUtf8Losslessly came from: a lone surrogate U+DC80 to U+DCFF is
// the byte it stands for; any other lone surrogate goes as its three bytes, which are no UTF-8.
QByteArray encodeUtf8Losslessly(const QString& text);

} // namespace detail

// The local path a file URL names, its percent-escaped bytes kept as they are ("%FF" is the
// byte 0xFF); empty for a URL that names no local file.
QString vexaLocalFilePath(const QUrl& url);

// The file URL of a local path, each byte of it percent-escaped as needed.
QUrl vexaFileUrl(const QString& path);

// The path with every link resolved and "." and ".." taken out, by the system's own reading of
// its bytes; empty when it does not exist.
QString vexaCanonicalPath(const QString& path);
