#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QStandardItemModel;

// The app's own file chooser, shown where the desktop offers none of its own. Qt's file dialog
// leaves out every entry whose name is no UTF-8 (its folder listing drops them) and cannot hand
// such a path back; this one reads each folder byte for byte, lists every entry (the hidden
// ones, whose name begins with a dot, once asked to: Ctrl+H or the list's context menu), shows
// each name as the
// app shows names from elsewhere (vexaShownText) and gives the chosen path with all its bytes,
// as the app carries such paths everywhere (VexaPathBytes.h).
//
// A folder list with the current folder above it (Up, Home), a name field, the name patterns
// the list keeps to, and Open/Cancel. The name field takes a name in the folder, a path from it, an
// absolute path or one from "~": Open (or Return) on a folder opens it where only files are taken
// (and for a path that ends in "/"), else chooses it; on a file chooses it. A row picked in the
// list puts its name, as shown, in the field, and stands for itself while the field holds that
// name. A double click or Return on a row opens its folder or chooses its file; Backspace in the
// list and Alt+Up go up.
class DiskFileChooser final : public QDialog {
    Q_OBJECT
public:
    // What may be chosen.
    enum class Takes { files, folders, filesOrFolders };

    explicit DiskFileChooser(Takes takes, QWidget* parent = nullptr);

    // Only files whose name matches one of these wildcard patterns ("*.iso") are listed, in
    // any case; empty: every file. Folders are always listed.
    void setNamePatterns(const QStringList& patterns);
    // The confirm button's title; empty: the chooser's own.
    void setAcceptTitle(const QString& title);
    // Shows the folder at `path` (read in the background: its entries follow).
    void setDirectory(const QString& path);
    QString directory() const { return directory_; }
    // The path chosen, once the chooser was accepted; empty otherwise.
    QString selectedPath() const { return selectedPath_; }

    void accept() override;
    // The keyboard goes back to the app's window the moment the chooser closes, with the keys
    // typed on the way (what comes up for the path takes them: a passphrase sheet). On Wayland
    // the chooser closes (and `finished` comes) once the compositor has shown its last frame: the
    // first way out stands, and what comes meanwhile is held with the keys.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Closes with the result `done` was given.
    void end();

    struct Entry {
        QString name; // every byte (VexaPathBytes.h)
        bool folder = false;
        // A link (or an entry of a kind the folder does not tell) not looked at yet.
        bool unresolved = false;
        // Where the file system that did not answer for this entry is mounted, when it did not.
        std::optional<QString> silentFileSystem;
    };
    struct Listing {
        QString folder;
        QList<Entry> entries;
        int error = 0; // errno of a folder that could not be read
        // Where the folder's file system is mounted, when it did not answer.
        std::optional<QString> silentFileSystem;
    };
    static Listing readFolder(const QString& folder);
    // `listing` with each unresolved entry looked at.
    static Listing resolveEntries(Listing listing);
    // Lists the entries of the folder last read.
    void showListing();
    // Reads `work`'s listing on the chooser's own threads; it becomes the folder's listing
    // unless another folder was asked for meanwhile.
    void readInBackground(quint64 generation, std::function<Listing()> work);
    void activate(const QModelIndex& index);
    void pick(const QModelIndex& index);
    void goUp();
    void tell(const QString& message);
    void updateAcceptButton();
    QString pathOf(const QString& name) const;

    Takes takes_;
    QStringList patterns_;
    QString directory_;
    QString selectedPath_;
    // The result the chooser closes with once its last frame is shown.
    std::optional<int> ending_;
    // The row last picked: its name and that name as the field shows it.
    QString pickedName_;
    QString pickedShown_;
    quint64 readGeneration_ = 0;
    Listing listing_;
    bool showsHidden_ = false;
    // What the listing itself last told below the list (a file system that does not answer).
    QString listingMessage_;
    // The row kept current while the list is made again: not a pick of the user's.
    bool restoringRow_ = false;

    QLineEdit* folderField_;
    QListView* list_;
    QStandardItemModel* model_;
    QLabel* message_;
    QLineEdit* nameField_;
    QLabel* patternsTitle_;
    QLabel* patternsText_;
    QDialogButtonBox* buttons_;
};
