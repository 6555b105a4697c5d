#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/application.hpp"
#include "app/word_image_resizer.hpp"
#include "base/process_setup.hpp"
#include "texts/catalogue.hpp"

int main(int argc, char** argv) {
  dorvanel::set_up_process();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("dorvanel %s\n", dorvanel::texts::kVersion.data());
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setWindowIcon(dorvanel::application_icon());
  QApplication::setDesktopFileName(QStringLiteral("dorvanel"));
  dorvanel::install_qt_translations(application);
  dorvanel::WordImageResizer window;
  window.show();
  return application.exec();
}
