/*
 * Keeps at most one Qt translator installed in the application and replaces it on each apply().
 * The old one is removed before the new file is looked for, so after a failure no translator from
 * this object remains.
 */
#include "Localization/VexaQtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

VexaQtTranslations::VexaQtTranslations(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                                : std::move(folder))
{
}

VexaQtTranslations::~VexaQtTranslations()
{
    // The application does not own the translator, so it is taken out before the member is
    // destroyed.
    if (installed_)
        QCoreApplication::removeTranslator(installed_.get());
}

QString VexaQtTranslations::qtLocaleName(VexaLanguage language)
{
    // Chinese is named by region in these files, not by script; other codes only swap the hyphen,
    // so "pt-BR" becomes "pt_BR".
    switch (language) {
    case VexaLanguage::zhHans:
        return QStringLiteral("zh_CN");
    case VexaLanguage::zhHant:
        return QStringLiteral("zh_TW");
    default:
        break;
    }
    return VexaLanguageInfo::rawValue(language).replace(QLatin1Char('-'), QLatin1Char('_'));
}

bool VexaQtTranslations::apply(VexaLanguage language)
{
    if (installed_) {
        QCoreApplication::removeTranslator(installed_.get());
        installed_.reset();
    }
    if (language == VexaLanguage::en)
        return true;
    auto translator = std::make_unique<QTranslator>();
    const QString name = qtLocaleName(language);
    // pt_BR falls back to pt when Qt has only the language.
    if (!translator->load(QStringLiteral("qtbase_") + name, folder_) &&
        !translator->load(QStringLiteral("qtbase_") + name.section(QLatin1Char('_'), 0, 0),
                          folder_))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed_ = std::move(translator);
    return true;
}
