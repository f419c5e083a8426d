#pragma once

#include <QByteArray>
#include <QJsonValue>

// The command-line tool's one JSON byte form: compact, one line, the members of every object in
// ascending order of their names, "/" written as "\/", integers exact, other text as raw UTF-8.
// A byte of a name that was no UTF-8 (carried as the lone surrogate U+DC00 + byte) is written
// as "\udcXX", Python's surrogateescape form, so that no byte of a path is lost.
QByteArray vexaDiskCLIEncodeJson(const QJsonValue& value);
