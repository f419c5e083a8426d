#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// Per-user preferences of one domain, kept in one property-list file:
// $XDG_CONFIG_HOME (~/.config)/CorvantOn/<domain>.plist.
//
// Values keep their property-list type exactly: QString (string), bool (Boolean), qint64
// (integer; any Qt integer type up to the signed 64-bit range is accepted on writing), double
// (real), QByteArray (data), QDateTime (date), QVariantList (array) and QVariantMap (dictionary),
// nested freely. Reading returns exactly these types.
//
// Every call may come from any thread. Writes take an in-process lock and a lock file beside
// the property list, re-read the file so that other processes' changes are kept, and replace
// the file atomically. Reads see the file's latest content (a cheap stat decides whether the
// cached copy is current). A file that cannot be parsed reads as empty; the next write keeps a
// copy of it as <domain>.plist.corrupt before replacing it.
class VexaUserDefaults {
public:
    explicit VexaUserDefaults(const QString& domain);

    // The defaults of this program: the domain is the bundle identifier of the bundle the
    // executable runs from (com.corvanton.vexadisk for the app and its command-line tool),
    // else the executable's file name.
    static VexaUserDefaults& standard();
    static QString standardDomain();
    // $XDG_CONFIG_HOME/CorvantOn (resolved on every call).
    static QString defaultsDirectory();

    QString domain() const { return domain_; }
    QString filePath() const;

    // The stored value, or an invalid QVariant when the key is absent.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    // Typed readers: none when the key is absent or the stored type does not convert.
    // string: a string, or a number's text. boolean: a Boolean, a number (non-zero is true) or
    // the strings true/false/yes/no/1/0. integer: an integer, a real without fraction, a
    // Boolean (1/0) or a decimal string. data: data only.
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    QVariantMap dictionaryRepresentation() const;

    // Stores a value (an invalid QVariant removes the key). Returns false, with the reason in
    // `error` when given, when the value has a type a property list cannot hold or the file
    // cannot be written; the stored file is then unchanged.
    bool setValue(const QString& key, const QVariant& value, QString* error = nullptr);
    bool removeValue(const QString& key, QString* error = nullptr);

private:
    QString domain_;
};
