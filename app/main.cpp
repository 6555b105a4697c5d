#include <QApplication>

#include "app/word_image_resizer.hpp"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  dorvanel::WordImageResizer window;
  window.show();
  return application.exec();
}
