#include "VexaAppLogger.h"

#include "Utilities/VexaAppPaths.h"
#include "Utilities/VexaJsonObject.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <syslog.h>

namespace {

// A log file far beyond its rotation limit (a damaged or foreign file) is read from its tail
// only, so a viewer never loads an unbounded file.
constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;

// Words that introduce a secret value: apikey, api_key, api-key, token, secret, password.
// A closing quote right after the word is allowed, so JSON keys ("token": …) count too.
constexpr char kSecretKey[] = R"(((?:api[_-]?key|token|secret|password)(?:\\?["'])?\s*[=:]\s*))";

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

const QList<Rule>& redactionRules()
{
    static const QList<Rule> rules = [] {
        const auto options = QRegularExpression::UseUnicodePropertiesOption;
        QList<Rule> list;
        const auto add = [&](const QString& pattern, const QString& replacement) {
            QRegularExpression re(pattern, options);
            if (re.isValid()) // a rule that does not compile is skipped
                list.append({re, replacement});
        };
        // 1. "Bearer <token>": the word and the blanks stay. The token alphabet is that of an
        //    HTTP bearer token (letters, digits, - . _ ~ + / and trailing =), so a token with
        //    '+' or '/' is not cut short and left half in clear.
        add(QStringLiteral(R"((?i)(bearer\s+)[A-Za-z0-9._~+/\-]{8,}=*)"),
            QStringLiteral("\\1[REDACTED]"));
        // 2. Secret keys of the OpenAI-style services: "sk-" and at least 10 more characters.
        add(QStringLiteral(R"(\bsk-[A-Za-z0-9_\-]{10,}\b)"), QStringLiteral("[REDACTED_KEY]"));
        // 3. Google API keys: "AIza" and at least 16 more characters.
        add(QStringLiteral(R"(\bAIza[0-9A-Za-z_\-]{16,}\b)"), QStringLiteral("[REDACTED_KEY]"));
        // 4. key=value / key: value, the value up to a blank, comma, semicolon or quote. A
        //    value that opens with an escaped quote is a quoted one (handled below).
        add(QStringLiteral("(?i)") + QLatin1String(kSecretKey) +
                QStringLiteral(R"((?!\\["'])[^\s,;"']+)"),
            QStringLiteral("\\1[REDACTED]"));
        return list;
    }();
    return rules;
}

// key: "value", key='value', "key":"value" and the escaped form \"key\":\"value\" inside a
// message: everything between the quotes becomes [REDACTED]. A quote that is never closed
// hides the rest of its line.
QString redactQuotedValues(const QString& text)
{
    static const QRegularExpression opener(QStringLiteral("(?i)") + QLatin1String(kSecretKey) +
                                               QStringLiteral(R"((\\"|"|'))"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    if (!opener.isValid())
        return text;
    QString out;
    qsizetype pos = 0;
    for (;;) {
        const QRegularExpressionMatch m = opener.match(text, pos);
        if (!m.hasMatch())
            break;
        const QString quote = m.captured(2);
        const qsizetype valueStart = m.capturedEnd(0);
        qsizetype valueEnd = -1; // index of the closing quote
        qsizetype i = valueStart;
        while (i < text.size() && text[i] != QLatin1Char('\n')) {
            if (quote == QLatin1String("\"") && text[i] == QLatin1Char('\\')) {
                i += 2; // an escaped character inside a JSON string
                continue;
            }
            if (QStringView(text).mid(i).startsWith(quote)) {
                valueEnd = i;
                break;
            }
            ++i;
        }
        out += QStringView(text).mid(pos, valueStart - pos);
        out += QStringLiteral("[REDACTED]");
        if (valueEnd < 0) {
            // Unclosed: hide up to the end of the line.
            pos = std::min<qsizetype>(i, text.size());
            continue;
        }
        out += quote;
        pos = valueEnd + quote.size();
    }
    out += QStringView(text).mid(pos);
    return out;
}

void writeFailure(const QString& appName, const QString& reason)
{
    const QByteArray line =
        QStringLiteral("[VexaAppLogger:%1] write failed: %2\n").arg(appName, reason).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

int syslogPriority(VexaLogLevel level)
{
    switch (level) {
    case VexaLogLevel::debug:
        return LOG_DEBUG;
    case VexaLogLevel::info:
        return LOG_INFO;
    case VexaLogLevel::warn:
        return LOG_WARNING;
    case VexaLogLevel::error:
        return LOG_ERR;
    }
    return LOG_INFO;
}

QString defaultVersionOrFallback(const VexaAppLogger::VersionProvider& provider,
                                 VexaAppVersion& out)
{
    if (!provider) {
        out = VexaAppVersion::current();
        return {};
    }
    try {
        out = provider();
    } catch (const std::exception& e) {
        out = VexaAppVersion::current();
        return QString::fromUtf8(e.what());
    } catch (...) {
        out = VexaAppVersion::current();
        return QStringLiteral("unknown error");
    }
    return {};
}

} // namespace

VexaAppLogger& VexaAppLogger::shared(const QString& appName, VersionProvider versionProvider)
{
    // Loggers live as long as the process; the registry never removes one and is itself never
    // destroyed, so code that logs while the process ends still finds its logger.
    static QMutex registryLock;
    static auto* const registry = new QHash<QString, VexaAppLogger*>;
    QMutexLocker locker(&registryLock);
    if (VexaAppLogger* existing = registry->value(appName))
        return *existing;
    auto* logger = new VexaAppLogger(appName, std::nullopt, kDefaultMaxFileBytes,
                                     kDefaultMaxRotatedFiles, std::move(versionProvider));
    registry->insert(appName, logger);
    return *logger;
}

VexaAppLogger::VexaAppLogger(const QString& appName, const std::optional<QString>& directory,
                             quint64 maxFileBytes, int maxRotatedFiles,
                             VersionProvider versionProvider)
    : appName_(appName),
      logDirectory_(directory ? QDir::cleanPath(QFileInfo(*directory).absoluteFilePath())
                              : defaultLogDirectory(appName)),
      currentLogFile_(logDirectory_ + QLatin1Char('/') + slug(appName) + QStringLiteral(".log")),
      maxFileBytes_(std::max(maxFileBytes, kMinimumFileBytes)),
      maxRotatedFiles_(std::max(maxRotatedFiles, 1)),
      subsystem_(QStringLiteral("com.corvanton.") + slug(appName)),
      versionProvider_(std::move(versionProvider))
{
}

QString VexaAppLogger::defaultLogDirectory(const QString& appName)
{
    return VexaAppPaths::makerSupportDirectory() + QLatin1Char('/') + appName +
           QStringLiteral("/logs");
}

QString VexaAppLogger::slug(const QString& appName)
{
    return appName.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QString VexaAppLogger::rotatedFilePath(int number) const
{
    return currentLogFile_ + QLatin1Char('.') + QString::number(number);
}

QString VexaAppLogger::redactSecrets(const QString& text)
{
    QString result = text;
    for (const Rule& rule : redactionRules())
        result.replace(rule.pattern, rule.replacement);
    return redactQuotedValues(result);
}

void VexaAppLogger::debug(const QString& message, const QString& category)
{
    log(VexaLogLevel::debug, category, message);
}

void VexaAppLogger::info(const QString& message, const QString& category)
{
    log(VexaLogLevel::info, category, message);
}

void VexaAppLogger::warn(const QString& message, const QString& category)
{
    log(VexaLogLevel::warn, category, message);
}

void VexaAppLogger::error(const QString& message, const QString& category)
{
    log(VexaLogLevel::error, category, message);
}

void VexaAppLogger::log(VexaLogLevel level, const QString& category, const QString& message)
{
    VexaAppVersion version;
    const QString providerError = defaultVersionOrFallback(versionProvider_, version);
    if (!providerError.isEmpty())
        writeFailure(appName_, QStringLiteral("version provider failed: ") + providerError);

    const QString redacted = redactSecrets(message);
    const VexaLogEntry entry(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), level,
                             category, redacted, version.shortVersion, version.buildNumber);
    mirrorToSystemLog(level, category, redacted);

    QMutexLocker locker(&lock_);
    if (!VexaAppPaths::makePrivateDirectory(logDirectory_)) {
        writeFailure(appName_, QStringLiteral("cannot create the folder %1").arg(logDirectory_));
        return;
    }
    rotateIfNeeded();
    const QByteArray line = QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact) + '\n';

    if (QFileInfo::exists(currentLogFile_)) {
        QFile file(currentLogFile_);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
            writeFailure(appName_, file.errorString());
            return;
        }
        // A last line cut short (a crash in mid-write) must not swallow this one.
        QByteArray bytes = line;
        if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
            bytes.prepend('\n');
        if (file.write(bytes) != bytes.size() || !file.flush())
            writeFailure(appName_, file.errorString());
        return;
    }
    QSaveFile file(currentLogFile_);
    if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.commit())
        writeFailure(appName_, file.errorString());
}

void VexaAppLogger::rotateIfNeeded()
{
    const QFileInfo info(currentLogFile_);
    if (!info.exists() || !info.isFile())
        return;
    if (static_cast<quint64>(info.size()) < maxFileBytes_)
        return;
    QFile::remove(rotatedFilePath(maxRotatedFiles_));
    for (int i = maxRotatedFiles_ - 1; i >= 1; --i) {
        if (QFileInfo::exists(rotatedFilePath(i)))
            QFile::rename(rotatedFilePath(i), rotatedFilePath(i + 1));
    }
    QFile::rename(currentLogFile_, rotatedFilePath(1));
}

void VexaAppLogger::mirrorToSystemLog(VexaLogLevel level, const QString& category,
                                      const QString& message) const
{
    const int priority = syslogPriority(level);
    if (!(setlogmask(0) & LOG_MASK(priority)))
        return;
    const QByteArray text =
        (subsystem_ + QStringLiteral(": [") + category + QStringLiteral("] ") + message).toUtf8();
    syslog(LOG_USER | priority, "%s", text.constData());
}

QList<VexaLogEntry> VexaAppLogger::recentEntries(int limit, VexaLogLevel minimumLevel) const
{
    QList<VexaLogEntry> entries;
    if (limit <= 0)
        return entries;
    QByteArray content;
    {
        QMutexLocker locker(&lock_);
        QFile file(currentLogFile_);
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        const qint64 size = file.size();
        if (size > kMaxReadBytes) {
            file.seek(size - kMaxReadBytes);
            content = file.readAll();
            // The first line is cut in the middle: drop it.
            const qsizetype newline = content.indexOf('\n');
            content = newline < 0 ? QByteArray() : content.mid(newline + 1);
        } else {
            content = file.readAll();
        }
    }
    if (content.isEmpty())
        return entries;

    const QList<QByteArray> lines = content.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->trimmed().isEmpty())
            continue;
        const std::optional<QJsonObject> object = detail::parseJsonObject(*it);
        if (!object)
            continue;
        const auto entry = VexaLogEntry::fromJson(*object);
        if (!entry || entry->level < minimumLevel)
            continue;
        entries.append(*entry);
        if (entries.size() >= limit)
            break;
    }
    return entries;
}

QString VexaAppLogger::exportPlainText(int limit, VexaLogLevel minimumLevel) const
{
    const QList<VexaLogEntry> entries = recentEntries(limit, minimumLevel);
    QStringList lines;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        lines.append(QStringLiteral("[%1] [%2] [v%3#%4] [%5] %6")
                         .arg(it->timestamp, label(it->level), it->version, it->build, it->category,
                              it->message));
    }
    return lines.join(QLatin1Char('\n'));
}

void VexaAppLogger::clear()
{
    QMutexLocker locker(&lock_);
    QFile::remove(currentLogFile_);
    for (int i = 1; i <= maxRotatedFiles_; ++i)
        QFile::remove(rotatedFilePath(i));
}
