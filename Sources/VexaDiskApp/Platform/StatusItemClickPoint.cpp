/*
 * Switches Qt's tray debug category on and reads its messages for a click position, keeping the
 * latest until take() collects it. The category filter and the message handler both pass on to
 * whatever was installed before them, so other logging goes on.
 */
#include "Platform/StatusItemClickPoint.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <cstring>

namespace {

constexpr const char* trayCategory = "qt.qpa.tray";

QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;
bool userShowsTrayLog = false;
std::optional<QPoint> lastPoint;

void filterCategories(QLoggingCategory* category)
{
    if (previousFilter)
        previousFilter(category);
    if (std::strcmp(category->categoryName(), trayCategory) == 0) {
        // Noted before debug is forced on below, since afterwards the user's own setting could no
        // longer be told.
        userShowsTrayLog = category->isDebugEnabled();
        category->setEnabled(QtDebugMsg, true);
    }
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg && context.category &&
        std::strcmp(context.category, trayCategory) == 0) {
        if (const std::optional<QPoint> point = StatusItemClickPoint::parse(text))
            lastPoint = point;
        if (!userShowsTrayLog)
            return;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

namespace StatusItemClickPoint {

void listen()
{
    static bool listening = false;
    if (listening)
        return;
    listening = true;
    previousHandler = qInstallMessageHandler(handleMessage);
    previousFilter = QLoggingCategory::installFilter(filterCategories);
}

std::optional<QPoint> take()
{
    // Empties the store as it reads, so one click's point cannot serve a later click.
    return std::exchange(lastPoint, std::nullopt);
}

std::optional<QPoint> parse(const QString& line)
{
    // Two numbers and nothing else: "-5 1200" gives (-5, 1200), "1580,10" gives none. Six digits
    // stay within an int.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(-?\\d{1,6}) (-?\\d{1,6})\\s*$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
}

} // namespace StatusItemClickPoint
