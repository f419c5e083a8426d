#pragma once

#include "Localization/VexaLanguage.h"

#include <QObject>
#include <QString>
#include <memory>

class QTranslator;

// Qt's own texts (the buttons and labels of its file and folder choosers, its standard dialogs)
// in the app's language: the translations Qt ships for itself ("qtbase_<language>.qm" in Qt's
// translations folder), installed in the application and swapped on every change. English
// needs none.
class VexaQtTranslations : public QObject {
    Q_OBJECT

public:
    // `folder` empty: Qt's own translations folder.
    explicit VexaQtTranslations(QString folder = {}, QObject* parent = nullptr);
    ~VexaQtTranslations() override;

    // Installs the translation of `language` in place of the one before; false when Qt has
    // none for it (Qt then speaks English).
    bool apply(VexaLanguage language);

    // The file name stem Qt gives its translation of `language` ("tr", "pt_BR", "zh_CN").
    static QString qtLocaleName(VexaLanguage language);

private:
    QString folder_;
    std::unique_ptr<QTranslator> installed_;
};
