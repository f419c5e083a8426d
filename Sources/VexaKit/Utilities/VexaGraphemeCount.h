#pragma once

#include <QString>

// The number of user-perceived characters in `text`: a flag or an accented letter made of
// several code points counts once.
int vexaGraphemeCount(const QString& text);
