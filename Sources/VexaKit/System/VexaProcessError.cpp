/*
 * Builds process errors through factories and words them only when asked. The fields name_, code_
 * and message_ are shared by all kinds and change meaning with kind_, so a factory and its branch
 * in errorDescription() must agree on what each one holds. Most texts are given to vexaText in
 * English and Turkish; a failed tool's own message and the exit code line exist in one form only.
 */
#include "VexaProcessError.h"

#include "Localization/VexaText.h"
#include "Utilities/VexaBundle.h"

#include <QFileInfo>

VexaProcessError VexaProcessError::binaryNotFound(const QString& name)
{
    VexaProcessError error(Kind::binaryNotFound);
    error.name_ = name;
    return error;
}

VexaProcessError VexaProcessError::missingHelper(const QString& name, const QString& path)
{
    // A known path means the bundle was found and only the file is missing, so the path is
    // reported in place of the bare name.
    if (!path.isEmpty())
        return binaryNotFound(path);
    VexaProcessError error(Kind::helperNotFound);
    error.name_ = name;
    // This and code_ together pick one of three texts in errorDescription(): a non-empty message_
    // names the running program, an empty one with code_ 1 means /proc is there but gave no
    // answer, and with code_ 0 /proc/self does not exist.
    error.message_ = VexaBundle::runningExecutable();
    // Whether /proc is there at all, when the program's file could not be read through it.
    error.code_ = QFileInfo::exists(QStringLiteral("/proc/self")) ? 1 : 0;
    return error;
}

VexaProcessError VexaProcessError::nonZeroExit(qint32 code, const QString& message)
{
    VexaProcessError error(Kind::nonZeroExit);
    error.code_ = code;
    error.message_ = message;
    return error;
}

VexaProcessError VexaProcessError::cancelled()
{
    return VexaProcessError(Kind::cancelled);
}

VexaProcessError VexaProcessError::timedOut(const QString& name, const QString& fileSystem)
{
    VexaProcessError error(Kind::timedOut);
    error.name_ = name;
    error.message_ = fileSystem;
    return error;
}

QString VexaProcessError::errorDescription() const
{
    switch (kind_) {
    case Kind::binaryNotFound:
        return vexaText(QStringLiteral("Required executable '%1' was not found.").arg(name_),
                        QStringLiteral("Gerekli '%1' aracı bulunamadı.").arg(name_));
    case Kind::helperNotFound:
        // Tested before code_, which is filled in either way but matters only when the program's
        // file is unknown.
        if (!message_.isEmpty())
            return vexaText(
                QStringLiteral("The bundled tool '%1' cannot be found: %2 does not lie in an app "
                               "bundle.")
                    .arg(name_, message_),
                QStringLiteral("Paketle gelen '%1' aracı bulunamadı: %2 bir uygulama paketinin "
                               "içinde değil.")
                    .arg(name_, message_));
        if (code_ == 0)
            return vexaText(
                QStringLiteral("The bundled tool '%1' cannot be found: /proc is not mounted here, "
                               "so this program cannot tell which folder it was started from.")
                    .arg(name_),
                QStringLiteral("Paketle gelen '%1' aracı bulunamadı: burada /proc bağlı değil, bu "
                               "yüzden program hangi klasörden başlatıldığını bilemiyor.")
                    .arg(name_));
        return vexaText(
            QStringLiteral("The bundled tool '%1' cannot be found: /proc/self/exe cannot be read, "
                           "so this program cannot tell which folder it was started from.")
                .arg(name_),
            QStringLiteral("Paketle gelen '%1' aracı bulunamadı: /proc/self/exe okunamıyor, bu "
                           "yüzden program hangi klasörden başlatıldığını bilemiyor.")
                .arg(name_));
    case Kind::nonZeroExit: {
        // The tool's own words win over the code: " no space\n" is shown as "no space", while a
        // message of blanks alone with code 2 gives "Process exited with code 2."
        const QString trimmed = message_.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
        return QStringLiteral("Process exited with code %1.").arg(QString::number(code_));
    }
    case Kind::cancelled:
        return vexaText(QStringLiteral("Operation cancelled."),
                        QStringLiteral("İşlem iptal edildi."));
    case Kind::timedOut:
        // Both language versions are built before vexaText receives them, so each names its
        // language for the inner phrase; otherwise both would carry it in the interface language.
        if (!message_.isEmpty())
            return vexaText(QStringLiteral("'%1' did not finish in time: ").arg(name_) +
                                fileSystemNoAnswer(message_, VexaLanguage::en) + u'.',
                            QStringLiteral("'%1' zamanında bitmedi: ").arg(name_) +
                                fileSystemNoAnswer(message_, VexaLanguage::tr) + u'.');
        return vexaText(
            QStringLiteral("'%1' did not finish in time: a file system it looks at does not "
                           "answer.")
                .arg(name_),
            QStringLiteral("'%1' zamanında bitmedi: baktığı bir dosya sistemi yanıt vermiyor.")
                .arg(name_));
    }
    // Reached only if kind_ holds none of the listed values, since each case returns.
    return {};
}

QString VexaProcessError::fileSystemNoAnswer(const QString& point,
                                             std::optional<VexaLanguage> language)
{
    if (point.isEmpty())
        return vexaText(QStringLiteral("the file system there does not answer"),
                        QStringLiteral("oradaki dosya sistemi yanıt vermiyor"), {}, language);
    // Word order differs: for /mnt the English text has the point in the middle, the Turkish one
    // at its start.
    return vexaText(
        QStringLiteral("the file system at ") + point + QStringLiteral(" does not answer"),
        point + QStringLiteral(" konumundaki dosya sistemi yanıt vermiyor"), {}, language);
}

bool VexaProcessError::operator==(const VexaProcessError& other) const
{
    // Messages are compared untrimmed, so two nonZeroExit errors can read the same and still be
    // unequal.
    return kind_ == other.kind_ && name_ == other.name_ && code_ == other.code_ &&
           message_ == other.message_;
}
