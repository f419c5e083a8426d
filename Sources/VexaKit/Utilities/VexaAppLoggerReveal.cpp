// Showing the log in the desktop's file manager lives in its own file, so programs that only
// write logs (the command-line tool) do not load the D-Bus libraries.
#include "VexaAppLogger.h"

#include "Utilities/VexaAppPaths.h"
#include "Utilities/VexaFileReveal.h"

#include <QFileInfo>

void VexaAppLogger::revealInFinder() const
{
    VexaAppPaths::makePrivateDirectory(logDirectory_);
    VexaFileReveal::reveal(QFileInfo::exists(currentLogFile_) ? currentLogFile_ : logDirectory_);
}
