import QtQuick
import VexaKit.Design
import VexaDisk.Views

// The studio window's content as the app shows it: the root view with the sidebar, the drives
// and benchmark screens, the settings sheet and the version badge filled in, each over the same
// view model. `shortVersion` and `buildNumber` are the running app's.
MainDiskStudioView {
    id: root

    property string shortVersion
    property string buildNumber

    sidebar: Component {
        DiskSidebarView { viewModel: root.viewModel }
    }
    drivesScreen: Component {
        DrivesOverviewView { viewModel: root.viewModel }
    }
    benchmarkScreen: Component {
        BenchmarkAndSmartView {
            viewModel: root.viewModel
            sampleSizes: [64, 128, 256, 512, 1024]
        }
    }
    settingsSheet: Component {
        DiskSettingsView {
            objectName: "studioSettingsView"
            viewModel: root.viewModel
            onClose: root.viewModel.showSettingsSheet = false
        }
    }
    versionBadge: Component {
        VersionBadgeButton {
            objectName: "studioVersionBadge"
            appName: "VexaDisk"
            shortVersion: root.shortVersion
            buildNumber: root.buildNumber
            productPalette: "deepAmber"
            language: root.viewModel.language
            showBuild: false
            showFeedbackButton: true
            onFeedbackOpenFailed: message => root.viewModel.showToast(message, true)
        }
    }
}
