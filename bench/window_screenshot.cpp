// Saves a picture of the window as it looks at start, for checking the
// layout by eye:  QT_QPA_PLATFORM=offscreen window_screenshot out.png

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "app/word_image_resizer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshot FILE.png\n");
    return 2;
  }
  QApplication application(argc, argv);
  dorvanel::WordImageResizer window;
  window.show();
  QTimer::singleShot(200, [&] {
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    application.exit(saved ? 0 : 1);
  });
  return application.exec();
}
