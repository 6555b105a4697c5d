#include "app/application.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// The icon lives in a static library: its resources are registered by
// hand, or the linker would leave them out.
static void register_resources() { Q_INIT_RESOURCE(resources); }

namespace dorvanel {

QTranslator* install_qt_translations(QCoreApplication& application, const QLocale& locale) {
  // Every text of the window is Chinese: Qt's own buttons and dialogs are
  // too, whatever the system's locale.
  const QLocale chosen = locale.language() == QLocale::Chinese ? locale : QLocale(QLocale::Chinese, QLocale::China);
  QLocale::setDefault(chosen);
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
  QIcon icon(QStringLiteral(":/dorvanel.svg"));
  // Where Qt has no SVG support (Qt for Windows is built without QtSvg),
  // the same picture drawn at 256 pixels (rsvg-convert -w 256 -h 256).
  if (icon.pixmap(32).isNull()) icon = QIcon(QStringLiteral(":/dorvanel.png"));
  return icon;
}

}  // namespace dorvanel
