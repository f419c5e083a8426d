/*
 * Counts the steps of a grapheme boundary finder from the start of the text; it returns -1 when no
 * boundary is left, which ends the loop.
 */
#include "VexaGraphemeCount.h"

#include <QTextBoundaryFinder>

int vexaGraphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}
