#include "Platform/DiskFileChooser.h"

#include "Engine/DiskFolderReader.h"
#include "Localization/VexaText.h"
#include "Platform/DiskKeyHold.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaCollator.h"
#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaShownText.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <qpa/qwindowsysteminterface.h>

using namespace Qt::StringLiterals;

namespace {

// How long a chosen (or cancelled) chooser waits at most for the compositor to show its last
// frame before it closes: a frame comes within a few milliseconds, or a second on a desktop
// that is very busy.
constexpr int lastFrameWaitMs = 2000;

// One line of text that ends in "…" where it has too little room, with the whole text then in
// its tooltip; assistive tools read the whole text.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    void setWholeText(const QString& text)
    {
        whole_ = text;
        setAccessibleName(text);
        showFitted();
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        showFitted();
    }

private:
    void showFitted()
    {
        const QString shown =
            fontMetrics().elidedText(whole_, Qt::ElideRight, contentsRect().width());
        if (shown != text())
            setText(shown);
        setToolTip(shown == whole_ ? QString() : whole_);
    }

    QString whole_;
};

constexpr int nameRole = Qt::UserRole + 1;
constexpr int folderRole = Qt::UserRole + 2;

// Whether `path` is there, and a folder (a link followed). Asked as the folder's entries are
// (DiskFolderReader::resolve): on a file system that does not answer, the chooser waits no
// longer than any check of the app does, and VexaProcessError::timedOut names where that file
// system is mounted (for a link, where its target lies).
struct Found {
    bool exists = false;
    bool folder = false;
};
Found lookUp(const QString& path)
{
    const QFileInfo place(path);
    const DiskFolderReader::Resolved found =
        DiskFolderReader::resolve(place.path(), {place.fileName()}).front();
    if (found.silentFileSystem)
        throw VexaProcessError::timedOut(QStringLiteral("stat"), *found.silentFileSystem);
    return {found.exists, found.folder};
}

// The threads the chooser reads folders on: its own, so that a read that waits on a file
// system holds up no other work of the app (an image being inspected or hashed), and one the
// app does not wait for as it ends. Never destroyed.
QThreadPool* readingPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setExpiryTimeout(2000);
        return p;
    }();
    return pool;
}

// `name` with each byte that is no UTF-8 as U+FFFD, for matching against text.
QString matchableName(const QString& name)
{
    return QString::fromUtf8(detail::encodeUtf8Losslessly(name));
}

} // namespace

DiskFileChooser::DiskFileChooser(Takes takes, QWidget* parent) : QDialog(parent), takes_(takes)
{
    setWindowTitle(takes == Takes::folders ? vexaText(u"Choose a Folder"_s, u"Bir Klasör Seçin"_s)
                                           : vexaText(u"Open"_s, u"Aç"_s));
    setSizeGripEnabled(true);

    const auto toolButton = [this](const QString& name, QStyle::StandardPixmap icon,
                                   const QString& tip, const QKeySequence& shortcut) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setIcon(style()->standardIcon(icon, nullptr, this));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setShortcut(shortcut);
        return button;
    };
    QToolButton* up =
        toolButton(u"upButton"_s, QStyle::SP_FileDialogToParent,
                   vexaText(u"Enclosing Folder"_s, u"Üst Klasör"_s), Qt::ALT | Qt::Key_Up);
    connect(up, &QToolButton::clicked, this, &DiskFileChooser::goUp);
    QToolButton* home =
        toolButton(u"homeButton"_s, QStyle::SP_DirHomeIcon,
                   vexaText(u"Home Folder"_s, u"Ev Klasörü"_s), Qt::ALT | Qt::Key_Home);
    connect(home, &QToolButton::clicked, this, [this] { setDirectory(QDir::homePath()); });
    folderField_ = new QLineEdit(this);
    folderField_->setObjectName(u"folderField"_s);
    folderField_->setReadOnly(true);
    folderField_->setFocusPolicy(Qt::ClickFocus);
    folderField_->setAccessibleName(vexaText(u"Folder"_s, u"Klasör"_s));

    model_ = new QStandardItemModel(this);
    list_ = new QListView(this);
    list_->setObjectName(u"listView"_s);
    list_->setModel(model_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(vexaText(u"Contents of the folder"_s, u"Klasörün içeriği"_s));
    list_->installEventFilter(this);
    auto* showHidden =
        new QAction(vexaText(u"Show Hidden Files"_s, u"Gizli Dosyaları Göster"_s), this);
    showHidden->setCheckable(true);
    showHidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(showHidden, &QAction::toggled, this, [this](bool shown) {
        showsHidden_ = shown;
        showListing();
    });
    list_->addAction(showHidden);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(list_, &QListView::activated, this, &DiskFileChooser::activate);
    // A row picked, by the pointer or the keys.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndex current = list_->currentIndex();
        if (!restoringRow_ && current.isValid() && list_->selectionModel()->isSelected(current))
            pick(current);
    });

    message_ = new QLabel(this);
    message_->setObjectName(u"message"_s);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->hide();

    nameField_ = new QLineEdit(this);
    nameField_->setObjectName(u"fileNameEdit"_s);
    nameField_->installEventFilter(this);
    connect(nameField_, &QLineEdit::textChanged, this, [this] {
        message_->hide();
        updateAcceptButton();
    });
    auto* nameLabel = new QLabel(takes == Takes::files ? vexaText(u"File name:"_s, u"Dosya adı:"_s)
                                 : takes == Takes::folders ? vexaText(u"Folder:"_s, u"Klasör:"_s)
                                                           : vexaText(u"Name:"_s, u"Ad:"_s),
                                 this);
    nameLabel->setBuddy(nameField_);
    // The patterns, which may be many, take one line and end in "…" rather than widen the
    // chooser or take lines from its list.
    patternsText_ = new ElidedLabel(this);
    patternsText_->setObjectName(u"namePatterns"_s);
    patternsText_->setTextFormat(Qt::PlainText);
    patternsText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    patternsTitle_ = new QLabel(vexaText(u"Files of type:"_s, u"Dosya türü:"_s), this);
    patternsTitle_->setBuddy(patternsText_);
    patternsText_->hide();
    patternsTitle_->hide();

    buttons_ = new QDialogButtonBox(Qt::Vertical, this);
    QPushButton* open = buttons_->addButton(QDialogButtonBox::Open);
    open->setText(takes == Takes::folders ? vexaText(u"Choose"_s, u"Seç"_s)
                                          : vexaText(u"Open"_s, u"Aç"_s));
    open->setDefault(true);
    buttons_->addButton(QDialogButtonBox::Cancel)->setText(vexaText(u"Cancel"_s, u"İptal"_s));
    connect(buttons_, &QDialogButtonBox::accepted, this, &DiskFileChooser::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &DiskFileChooser::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(up);
    top->addWidget(home);
    top->addWidget(folderField_, 1);
    auto* bottom = new QGridLayout;
    bottom->addWidget(nameLabel, 0, 0);
    bottom->addWidget(nameField_, 0, 1);
    bottom->addWidget(patternsTitle_, 1, 0, Qt::AlignTop);
    bottom->addWidget(patternsText_, 1, 1);
    bottom->addWidget(buttons_, 0, 2, 2, 1, Qt::AlignTop);
    bottom->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_, 1);
    layout->addWidget(message_);
    layout->addLayout(bottom);

    nameField_->setFocus();
    resize(QSize(40, 26) * fontMetrics().height());
    updateAcceptButton();
}

void DiskFileChooser::setNamePatterns(const QStringList& patterns)
{
    patterns_ = patterns;
    static_cast<ElidedLabel*>(patternsText_)->setWholeText(patterns.join(u' '));
    patternsText_->setVisible(!patterns.isEmpty());
    patternsTitle_->setVisible(!patterns.isEmpty());
}

void DiskFileChooser::setAcceptTitle(const QString& title)
{
    if (!title.isEmpty())
        buttons_->button(QDialogButtonBox::Open)->setText(title);
}

void DiskFileChooser::setDirectory(const QString& path)
{
    directory_ = path.isEmpty() ? u"/"_s : QDir::cleanPath(path);
    folderField_->setText(vexaShownText(directory_));
    folderField_->setCursorPosition(0);
    model_->clear();
    pickedName_.clear();
    pickedShown_.clear();
    message_->hide();
    listingMessage_.clear();
    readInBackground(++readGeneration_, [folder = directory_] { return readFolder(folder); });
}

void DiskFileChooser::readInBackground(quint64 generation, std::function<Listing()> work)
{
    VexaAsync::runOn(
        readingPool(), this, std::move(work),
        [this, generation](const Listing& listing) {
            if (generation != readGeneration_)
                return;
            listing_ = listing;
            showListing();
            // Links are followed once the folder is listed: one whose target does not answer
            // keeps no other entry from showing.
            if (std::any_of(listing.entries.cbegin(), listing.entries.cend(),
                            [](const Entry& entry) { return entry.unresolved; }))
                readInBackground(generation, [listing] { return resolveEntries(listing); });
        },
        [](const std::exception_ptr&) {});
}

DiskFileChooser::Listing DiskFileChooser::readFolder(const QString& folder)
{
    Listing listing;
    listing.folder = folder;
    try {
        const DiskFolderReader::Listing read = DiskFolderReader::read(folder);
        listing.error = read.error;
        listing.entries.reserve(read.entries.size());
        for (const DiskFolderReader::Entry& entry : read.entries)
            listing.entries.append({entry.name, entry.folder, entry.unresolved, std::nullopt});
    } catch (const VexaProcessError& error) {
        listing.silentFileSystem = error.message();
    }
    return listing;
}

DiskFileChooser::Listing DiskFileChooser::resolveEntries(Listing listing)
{
    QList<QString> names;
    QList<qsizetype> at;
    for (qsizetype i = 0; i < listing.entries.size(); ++i)
        if (listing.entries[i].unresolved) {
            names.append(listing.entries[i].name);
            at.append(i);
        }
    const QList<DiskFolderReader::Resolved> resolved =
        DiskFolderReader::resolve(listing.folder, names);
    for (qsizetype k = 0; k < at.size(); ++k) {
        Entry& entry = listing.entries[at[k]];
        entry.unresolved = false;
        entry.folder = resolved[k].folder;
        entry.silentFileSystem = resolved[k].silentFileSystem;
    }
    return listing;
}

void DiskFileChooser::showListing()
{
    const QString current = list_->currentIndex().data(nameRole).toString();
    model_->clear();
    if (listing_.folder != directory_)
        return;
    // Only what the listing told is taken back: a word on a typed name stays.
    if (!listingMessage_.isEmpty() && message_->text() == listingMessage_)
        message_->hide();
    listingMessage_.clear();
    const auto tellOfListing = [this](const QString& message) {
        listingMessage_ = message;
        tell(message);
    };
    if (listing_.silentFileSystem) {
        tellOfListing(vexaText(u"This folder cannot be read: %1."_s, u"Bu klasör okunamıyor: %1."_s)
                          .arg(VexaProcessError::fileSystemNoAnswer(*listing_.silentFileSystem)));
        return;
    }
    if (listing_.error != 0) {
        tellOfListing(vexaText(u"This folder cannot be read."_s, u"Bu klasör okunamıyor."_s));
        return;
    }
    QList<QRegularExpression> patterns;
    for (const QString& pattern : patterns_)
        patterns.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                           QRegularExpression::CaseInsensitiveOption));
    struct Row {
        Entry entry;
        QString shown;
    };
    QList<Row> rows;
    for (const Entry& entry : listing_.entries) {
        if (!showsHidden_ && entry.name.startsWith(u'.'))
            continue;
        // An entry whose way does not answer may be a folder or a file: shown, with its mark.
        if (!entry.folder && !entry.silentFileSystem) {
            if (takes_ == Takes::folders)
                continue;
            const QString matchable = matchableName(entry.name);
            if (!patterns.isEmpty() &&
                std::none_of(patterns.cbegin(), patterns.cend(), [&](const QRegularExpression& re) {
                    return re.match(matchable).hasMatch();
                }))
                continue;
        }
        rows.append({entry, vexaShownText(entry.name)});
    }
    const QCollator collator = vexaUserCollator(Qt::CaseInsensitive, true);
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (a.entry.folder != b.entry.folder)
            return a.entry.folder;
        const int order = collator.compare(a.shown, b.shown);
        return order != 0 ? order < 0 : a.entry.name < b.entry.name;
    });
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon, nullptr, this);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon, nullptr, this);
    const QIcon silentIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this);
    // In one go: a large folder is not told to the view row by row.
    QList<QStandardItem*> items;
    items.reserve(rows.size());
    // The entries whose way does not answer, by the file system that keeps silent.
    QList<QPair<QString, QStringList>> silent;
    for (const Row& row : rows) {
        const std::optional<QString>& point = row.entry.silentFileSystem;
        auto* item = new QStandardItem(point              ? silentIcon
                                       : row.entry.folder ? folderIcon
                                                          : fileIcon,
                                       row.shown);
        item->setData(row.entry.name, nameRole);
        item->setData(row.entry.folder, folderRole);
        item->setEditable(false);
        if (point) {
            const QString why = VexaProcessError::fileSystemNoAnswer(*point);
            item->setToolTip(why);
            item->setData(why, Qt::AccessibleDescriptionRole);
            const auto same = std::find_if(silent.begin(), silent.end(),
                                           [&](const auto& group) { return group.first == why; });
            const QString quoted = u"“"_s + row.shown + u"”"_s;
            if (same == silent.end())
                silent.append({why, {quoted}});
            else
                same->second.append(quoted);
        }
        items.append(item);
    }
    model_->invisibleRootItem()->appendRows(items);
    if (!current.isEmpty())
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].entry.name == current) {
                // The row the keys were on stays so, without standing for a new pick.
                restoringRow_ = true;
                list_->setCurrentIndex(model_->index(int(i), 0));
                restoringRow_ = false;
                break;
            }
    QStringList lines;
    for (const auto& [why, names] : silent)
        lines.append(names.join(u", "_s) + u": "_s + why + u'.');
    if (!lines.isEmpty())
        tellOfListing(lines.join(u'\n'));
}

QString DiskFileChooser::pathOf(const QString& name) const
{
    return directory_.endsWith(u'/') ? directory_ + name : directory_ + u'/' + name;
}

void DiskFileChooser::pick(const QModelIndex& index)
{
    pickedName_ = index.data(nameRole).toString();
    pickedShown_ = index.data(Qt::DisplayRole).toString();
    nameField_->setText(pickedShown_);
}

void DiskFileChooser::activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (index.data(folderRole).toBool()) {
        setDirectory(pathOf(index.data(nameRole).toString()));
        nameField_->clear();
        return;
    }
    pick(index);
    accept();
}

void DiskFileChooser::goUp()
{
    setDirectory(QDir::cleanPath(directory_ + u"/.."_s));
}

void DiskFileChooser::tell(const QString& message)
{
    message_->setText(message);
    message_->show();
}

void DiskFileChooser::updateAcceptButton()
{
    buttons_->button(QDialogButtonBox::Open)
        ->setEnabled(takes_ == Takes::folders || !nameField_->text().isEmpty());
}

void DiskFileChooser::accept()
{
    if (ending_)
        return;
    const QString typed = nameField_->text();
    QString path;
    if (typed.isEmpty()) {
        if (takes_ != Takes::folders)
            return;
        path = directory_;
    } else if (!pickedShown_.isEmpty() && typed == pickedShown_) {
        path = pathOf(pickedName_);
    } else if (typed == u"~"_s || typed.startsWith(u"~/"_s)) {
        path = QDir::homePath() + typed.mid(1);
    } else if (typed.startsWith(u'/')) {
        path = typed;
    } else {
        path = pathOf(typed);
    }
    path = QDir::cleanPath(path);
    Found found;
    try {
        found = lookUp(path);
        // A name typed as the list shows it (a byte that is no UTF-8 as its escape) is that
        // entry.
        if (!found.exists && listing_.folder == directory_) {
            for (const Entry& entry : listing_.entries)
                if (vexaShownText(entry.name) == typed) {
                    path = pathOf(entry.name);
                    found = lookUp(path);
                    break;
                }
        }
    } catch (const VexaProcessError& error) {
        tell(vexaText(u"“%1” could not be looked at: %2."_s, u"“%1” incelenemedi: %2."_s)
                 .arg(vexaShownText(typed), VexaProcessError::fileSystemNoAnswer(error.message())));
        return;
    }
    if (!found.exists) {
        tell(vexaText(u"“%1” was not found."_s, u"“%1” bulunamadı."_s).arg(vexaShownText(typed)));
        return;
    }
    if (found.folder && (takes_ == Takes::files || typed.endsWith(u'/'))) {
        setDirectory(path);
        nameField_->clear();
        return;
    }
    if (!found.folder && takes_ == Takes::folders) {
        tell(vexaText(u"“%1” is not a folder."_s, u"“%1” bir klasör değil."_s)
                 .arg(vexaShownText(typed)));
        return;
    }
    selectedPath_ = path;
    QDialog::accept();
}

void DiskFileChooser::done(int result)
{
    if (ending_)
        return;
    DiskKeyHold::start(this);
    QWindow* window = windowHandle();
    if (!isVisible() || !window ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        QDialog::done(result);
        return;
    }
    // Qt 6.4's Wayland plugin hears that the compositor has shown a window's frame on a thread of
    // its own, and the window must not be taken down meanwhile: a close then frees what that
    // thread is using, and the app crashes. The chooser draws no more, and closes as soon as the
    // plugin has heard of its last frame, which is when it hands the window an update request.
    ending_ = result;
    setUpdatesEnabled(false);
    window->installEventFilter(this);
    window->requestUpdate();
    // A compositor that shows no frame of the window (one it hides itself) would keep it open.
    QTimer::singleShot(lastFrameWaitMs, this, &DiskFileChooser::end);
}

void DiskFileChooser::end()
{
    if (!ending_)
        return;
    const int result = *ending_;
    if (QWindow* window = windowHandle())
        window->removeEventFilter(this);
    // What the window system sent the chooser meanwhile (keys typed past the choice) reaches it
    // while it is there: such keys go on to the window the keyboard goes back to. Left in the
    // queue, they would find their window gone with the chooser.
    QWindowSystemInterface::flushWindowSystemEvents();
    QDialog::done(result);
    ending_.reset();
    setUpdatesEnabled(true);
}

bool DiskFileChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (ending_ && watched == windowHandle() && event->type() == QEvent::UpdateRequest) {
        // Closed from the event loop, once the plugin is done with handing this request on.
        QMetaObject::invokeMethod(this, &DiskFileChooser::end, Qt::QueuedConnection);
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == list_ && key->modifiers() == Qt::NoModifier) {
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The row's own action, not the Open button's.
            activate(list_->currentIndex());
            return true;
        case Qt::Key_Backspace:
            goUp();
            return true;
        default:
            break;
        }
    }
    // Down from the name field goes to the list.
    if (watched == nameField_ && key->key() == Qt::Key_Down && model_->rowCount() > 0) {
        list_->setFocus();
        if (!list_->currentIndex().isValid())
            list_->setCurrentIndex(model_->index(0, 0));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
