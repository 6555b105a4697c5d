#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "app/word_image_resizer.hpp"
#include "base/process_setup.hpp"
#include "texts/catalogue.hpp"

int main(int argc, char** argv) {
  dorvanel::set_up_process();
  // Told before any window opens: help, the version, or a folder to start in.
  std::optional<QString> folder;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::fputs(dorvanel::texts::window_usage("dorvanel").c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argument, "--version") == 0) {
      std::printf("dorvanel %s\n", dorvanel::texts::kVersion.data());
      return 0;
    }
    if (argument[0] == '-' && argument[1] != '\0') {
      std::fprintf(stderr, "%s\n", dorvanel::texts::unknown_window_option(argument).c_str());
      return 2;
    }
    // The first folder named (the menu entry passes what was opened with
    // it); a document means its folder.
    if (!folder) {
      const QFileInfo named(QString::fromLocal8Bit(argument));
      folder = named.isDir() ? named.absoluteFilePath() : named.absolutePath();
    }
  }
  QApplication application(argc, argv);
  QApplication::setWindowIcon(dorvanel::application_icon());
  QApplication::setDesktopFileName(QStringLiteral("dorvanel"));
  dorvanel::install_qt_translations(application);
  dorvanel::WordImageResizer window(nullptr, folder);
  window.show();
  return application.exec();
}
