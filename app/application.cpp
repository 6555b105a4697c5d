#include "app/application.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace dorvanel {

QTranslator* install_qt_translations(QCoreApplication& application, const QLocale& locale) {
  // "C" (LANG unset, or LANG=C) names no language.
  const QLocale chosen = locale.language() == QLocale::C ? QLocale(QLocale::Chinese, QLocale::China) : locale;
  auto* translator = new QTranslator(&application);
  if (!translator->load(chosen, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

QIcon application_icon() { return QIcon(QStringLiteral(":/dorvanel.svg")); }

}  // namespace dorvanel
