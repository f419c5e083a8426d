// Commands from outside the app's windows: vexadisk: URLs and suite commands.

#include "ViewModels/DiskStudioViewModel.h"

// Turns outside commands into the view model's own actions, on the GUI thread. A URL command
// raises the studio, then has its path checked before the tab or target changes, so a refused path
// ends it there. The futures of refreshes and ejects are dropped: their outcome shows through the
// view model's state and toasts.
void DiskStudioViewModel::handleURLCommand(const DiskURLCommand& command)
{
    assertGuiThread();
    // Every URL command brings the studio forward first.
    requestStudio();
    const std::optional<QString>& path = command.path();
    switch (command.kind()) {
    case DiskURLCommand::Kind::inspectLocks:
        // An empty path names nothing: it clears the target, and the scan the list.
        if (path && !path->isEmpty() && !acceptCommandPath(*path))
            return;
        setActiveTab(DiskWorkspaceTab::locks);
        if (path)
            setLockTargetPath(*path);
        // Takes no path, so the target must be set before this call.
        scanLocksForTarget();
        return;
    case DiskURLCommand::Kind::openBenchmark:
        // Unlike for locks, an empty path is checked too; only an absent one keeps the current
        // target.
        if (path && !acceptCommandPath(*path))
            return;
        setActiveTab(DiskWorkspaceTab::benchmark);
        if (path)
            setBenchmarkTargetPath(*path);
        return;
    case DiskURLCommand::Kind::openFlasher:
        if (path && !acceptCommandPath(*path))
            return;
        setActiveTab(DiskWorkspaceTab::flasher);
        if (path)
            loadFlashImage(*path);
        return;
    case DiskURLCommand::Kind::ejectAll:
        ejectAllExternalDrives();
        return;
    case DiskURLCommand::Kind::openVaults:
        setActiveTab(DiskWorkspaceTab::vaults);
        return;
    case DiskURLCommand::Kind::refresh:
        refreshAll();
        return;
    }
}

// Refresh and eject leave the studio where it is, unlike the same commands sent as URLs.
void DiskStudioViewModel::handleSuiteCommand(const VexaSuiteCommandEnvelope& envelope)
{
    assertGuiThread();
    switch (envelope.kind) {
    case VexaSuiteCommandKind::diskRefreshDrives:
        refreshAll();
        return;
    case VexaSuiteCommandKind::diskEjectAllExternal:
        ejectAllExternalDrives();
        return;
    case VexaSuiteCommandKind::diskInspectLocks: {
        requestStudio();
        // An empty payload counts as none: with "/media/a" as target, "" scans "/media/a" again,
        // where an empty URL path would clear it.
        const bool hasPath = envelope.payload && !envelope.payload->isEmpty();
        if (hasPath && !acceptCommandPath(*envelope.payload))
            return;
        setActiveTab(DiskWorkspaceTab::locks);
        if (hasPath)
            setLockTargetPath(*envelope.payload);
        scanLocksForTarget();
        return;
    }
    case VexaSuiteCommandKind::diskOpenFlasher:
        requestStudio();
        setActiveTab(DiskWorkspaceTab::flasher);
        return;
    case VexaSuiteCommandKind::diskOpenBenchmark:
        requestStudio();
        setActiveTab(DiskWorkspaceTab::benchmark);
        return;
    // Kinds not handled above are ignored.
    default:
        return;
    }
}
