#pragma once

#include "Utilities/VexaBundle.h"

#include <QString>
#include <QStringList>
#include <optional>

// Finds an executable by name: first among the app's own resources, then in the given folders,
// then in the usual system folders and along PATH.
namespace VexaBinaryLocator {

// The folders tried for `name`, in order (duplicates kept):
//   <Resources>/bin and <Resources> of the bundle (when it is a bundle),
//   each of extraSearchDirectories, /opt/homebrew/bin, /usr/local/bin, /usr/bin, /bin,
//   then each non-empty piece of $PATH.
// Returns the absolute path of the first candidate that is an executable file, or nothing.
std::optional<QString> locate(const QString& name, const VexaBundle& bundle,
                              const QStringList& extraSearchDirectories = {});

// The candidate paths `locate` tries, in order.
QStringList candidates(const QString& name, const VexaBundle& bundle,
                       const QStringList& extraSearchDirectories = {});

} // namespace VexaBinaryLocator

namespace detail {

// A regular file (after following links) that this process may execute.
bool isExecutableFile(const QString& path);

} // namespace detail
