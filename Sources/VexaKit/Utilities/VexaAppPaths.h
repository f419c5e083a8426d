#pragma once

#include <QString>

// Where the suite keeps its files for the user.
//
// "Application Support" is the XDG data folder (~/.local/share, or $XDG_DATA_HOME); the suite's
// shared files live in its "CorvantOn" folder. "Caches" is the XDG cache folder (~/.cache, or
// $XDG_CACHE_HOME). The folders are computed on each call, so a changed environment (a test's
// temporary HOME) is seen at once; nothing here creates a folder except makePrivateDirectory.
namespace VexaAppPaths {

// The maker's folder name inside Application Support and Caches.
inline constexpr char kMakerFolderName[] = "CorvantOn";

// The user's Application Support folder: ~/.local/share.
QString applicationSupportDirectory();
// Application Support/CorvantOn: the folder the suite's apps share.
QString makerSupportDirectory();
// Application Support/CorvantOn/<relativePath>.
QString makerSupportPath(const QString& relativePath);

// The user's Caches folder: ~/.cache.
QString cachesDirectory();
// Caches/CorvantOn.
QString makerCachesDirectory();

// Creates `path` with its missing parents and makes the folder itself 0700 (private to the
// user), also when it already existed. Returns false when the folder cannot be made.
bool makePrivateDirectory(const QString& path);

} // namespace VexaAppPaths
