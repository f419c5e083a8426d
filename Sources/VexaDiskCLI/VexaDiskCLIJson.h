#pragma once

#include <QByteArray>
#include <QJsonValue>

// The command-line tool's one JSON byte form: compact, one line, the members of every object in
// ascending order of their names, "/" written as "\/", integers exact, other text as raw UTF-8.
QByteArray vexaDiskCLIEncodeJson(const QJsonValue& value);
