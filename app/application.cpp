#include "app/application.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// The icon lives in a static library: its resources are registered by
// hand, or the linker would leave them out.
static void register_resources() { Q_INIT_RESOURCE(resources); }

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

QIcon application_icon() {
  static const bool registered = [] {
    register_resources();
    return true;
  }();
  (void)registered;
  return QIcon(QStringLiteral(":/dorvanel.svg"));
}

}  // namespace dorvanel
