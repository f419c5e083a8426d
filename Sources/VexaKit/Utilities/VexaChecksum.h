#pragma once

#include <QString>

// SHA-256 of files. Both return 64 lower-case hexadecimal digits and throw VexaChecksumError
// when the file cannot be opened, read or positioned.
namespace VexaChecksum {

inline constexpr qint64 defaultChunkSize = 1024 * 1024;
inline constexpr qint64 defaultSampleBytes = 1024 * 1024;

// The SHA-256 of the whole file, read `chunkSize` bytes at a time (one block in memory).
// A chunk size below 1 uses the default.
QString sha256(const QString& path, qint64 chunkSize = defaultChunkSize);

// A quick fingerprint of a large file, not a hash of its content: the SHA-256 of its size
// (8 bytes, least significant first), its first `sampleBytes` bytes and, when the file is
// larger than that, its last `sampleBytes` bytes. Files with the same size, head and tail
// share a fingerprint. A negative sample size counts as 0.
QString partialFingerprint(const QString& path, qint64 sampleBytes = defaultSampleBytes);

} // namespace VexaChecksum
