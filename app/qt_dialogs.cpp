/*
 * Asks the window's questions through Qt's standard dialogs over parent_; each call waits for the
 * reply, and a cancelled one gives an empty optional, or false for a question.
 */
#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "app/dialogs.hpp"
#include "texts/catalogue.hpp"

namespace dorvanel {

void QtDialogs::information(const QString& title, const QString& text) {
  QMessageBox::information(parent_, title, text);
}

void QtDialogs::warning(const QString& title, const QString& text) { QMessageBox::warning(parent_, title, text); }

bool QtDialogs::question(const QString& title, const QString& text) {
  // Only Yes gives true; Escape counts as No.
  return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<int> QtDialogs::integer(const QString& title, const QString& text, int minimum, int maximum) {
  bool accepted = false;
  // On cancel getInt returns its starting value, here the minimum, so `accepted` alone tells a
  // cancel from that answer.
  const int value = QInputDialog::getInt(parent_, title, text, minimum, minimum, maximum, 1, &accepted);
  if (!accepted) return std::nullopt;
  return value;
}

std::optional<QString> QtDialogs::directory(const QString& start) {
  const QString chosen = QFileDialog::getExistingDirectory(parent_, QString(), start);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<int> QtDialogs::choice(const QString& title, const QString& text, const QStringList& choices) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent_);
  QList<const QAbstractButton*> buttons;
  // The buttons are kept in the order of `choices`, so a position in the list is the answer's
  // index.
  for (const QString& label : choices) buttons.push_back(box.addButton(label, QMessageBox::AcceptRole));
  // Left out of `buttons` on purpose: pressing it, or Escape, finds nothing below and means
  // cancelled.
  box.addButton(QString::fromUtf8(texts::kCancel.data(), static_cast<qsizetype>(texts::kCancel.size())),
                QMessageBox::RejectRole);
  box.exec();
  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  if (chosen == buttons.end()) return std::nullopt;
  // The second of two choices gives 1.
  return static_cast<int>(chosen - buttons.begin());
}

std::optional<QString> QtDialogs::save_file(const QString& title, const QString& suggested, const QString& filter) {
  const QString chosen = QFileDialog::getSaveFileName(parent_, title, suggested, filter);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

}  // namespace dorvanel
