#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace dorvanel {

// Every question and notice the window shows goes through this interface,
// so tests can script the answers.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void information(const QString& title, const QString& text) = 0;
  virtual void warning(const QString& title, const QString& text) = 0;
  // true for yes.
  virtual bool question(const QString& title, const QString& text) = 0;
  // A whole number from minimum to maximum, or nothing when cancelled.
  virtual std::optional<int> integer(const QString& title, const QString& text, int minimum, int maximum) = 0;
  // A folder, starting at `start`, or nothing when cancelled.
  virtual std::optional<QString> directory(const QString& start) = 0;
  // One of the choices (its index), or nothing when cancelled.
  virtual std::optional<int> choice(const QString& title, const QString& text, const QStringList& choices) = 0;
  // A file to write, starting at `suggested`, or nothing when cancelled.
  virtual std::optional<QString> save_file(const QString& title, const QString& suggested, const QString& filter) = 0;
};

// The real dialogs, modal over the window.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}
  void information(const QString& title, const QString& text) override;
  void warning(const QString& title, const QString& text) override;
  bool question(const QString& title, const QString& text) override;
  std::optional<int> integer(const QString& title, const QString& text, int minimum, int maximum) override;
  std::optional<QString> directory(const QString& start) override;
  std::optional<int> choice(const QString& title, const QString& text, const QStringList& choices) override;
  std::optional<QString> save_file(const QString& title, const QString& suggested, const QString& filter) override;

 private:
  QWidget* parent_;
};

}  // namespace dorvanel
