#pragma once

#include <QIcon>
#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace dorvanel {

// Loads Qt's own translations (standard buttons, the folder chooser) in
// Chinese, whatever `locale` says (a Chinese `locale` chooses the variant):
// every other text of the window is Chinese. Returns the translator installed (owned by the
// application), or nothing when Qt has no translation for that locale.
QTranslator* install_qt_translations(QCoreApplication& application, const QLocale& locale = QLocale::system());

// The icon drawn for the program.
QIcon application_icon();

}  // namespace dorvanel
