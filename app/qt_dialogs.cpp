#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "app/dialogs.hpp"

namespace dorvanel {

void QtDialogs::information(const QString& title, const QString& text) {
  QMessageBox::information(parent_, title, text);
}

void QtDialogs::warning(const QString& title, const QString& text) { QMessageBox::warning(parent_, title, text); }

bool QtDialogs::question(const QString& title, const QString& text) {
  return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<int> QtDialogs::integer(const QString& title, const QString& text, int minimum, int maximum) {
  bool accepted = false;
  const int value = QInputDialog::getInt(parent_, title, text, minimum, minimum, maximum, 1, &accepted);
  if (!accepted) return std::nullopt;
  return value;
}

std::optional<QString> QtDialogs::directory(const QString& start) {
  const QString chosen = QFileDialog::getExistingDirectory(parent_, QString(), start);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

}  // namespace dorvanel
