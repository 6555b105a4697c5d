#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QSortFilterProxyModel>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resize/batch_run.hpp"
#include "resize/units.hpp"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace dorvanel {

// Draws the thumbnails of a preview away from the UI thread: each is read
// from its document's package and decoded by Qt's image readers, and
// handed back through `ready` on the UI thread. Requests are served last
// first: the rows in view now matter most.
class ThumbnailLoader : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSize = 48;

  explicit ThumbnailLoader(std::filesystem::path folder, QObject* parent = nullptr);
  ~ThumbnailLoader() override;

  void request(const QString& key, const std::filesystem::path& document, const std::string& media);

 signals:
  // A null image: the picture is in a format Qt cannot draw (EMF, WMF) or
  // cannot be read.
  void ready(const QString& key, const QImage& image);

 private:
  struct Request {
    QString key;
    std::filesystem::path document;
    std::string media;
  };
  void serve(const std::stop_token& stop);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable_any waiting_;
  std::deque<Request> requests_;
  std::jthread thread_;  // last: joined first
};

// A run's plans as rows, one per picture (and object kept as one), added
// as the plans come.
class PlanTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { thumbnail, document, where, before, after, decision, columns };

  PlanTableModel(std::filesystem::path folder, Unit unit, std::string unit_name, QObject* parent = nullptr);

  void add(const DocumentPlan& plan);
  bool resizes(int row) const { return rows_[static_cast<std::size_t>(row)].picture.resize; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    std::filesystem::path document;
    PlannedPicture picture;
  };
  QString key_of(const Row& row) const;
  void thumbnail_ready(const QString& key, const QImage& image);

  Unit unit_;
  std::string unit_name_;
  std::vector<Row> rows_;
  ThumbnailLoader loader_;
  // Drawn, or asked for (a null image until drawn).
  mutable QHash<QString, QImage> thumbnails_;
  mutable QHash<QString, bool> asked_;
  QHash<QString, std::vector<int>> rows_of_;
};

// The preview of a run: one row per picture, filled as the run is planned,
// with the totals; 开始调整 asks the window to write exactly these plans.
class PreviewDialog : public QDialog {
  Q_OBJECT

 public:
  PreviewDialog(std::filesystem::path folder, Unit unit, std::string unit_name, QWidget* parent);

  void add(const DocumentPlanned& planned);
  // Planning is over: stopped, or all planned.
  void finish(const BatchTotals& totals, bool stopped);

  // The plans so far, by document, and their totals.
  const PlannedDocuments& plans() const { return plans_; }
  const BatchTotals& totals() const { return totals_; }

 signals:
  void start_requested();
  void stop_requested();

 private:
  void update_totals();

  PlanTableModel* model_;
  QSortFilterProxyModel* filter_;
  QLabel* totals_label_;
  QCheckBox* only_resized_;
  QTableView* table_;
  QProgressBar* progress_;
  QPushButton* stop_button_;
  QPushButton* start_button_;
  PlannedDocuments plans_;
  BatchTotals totals_;
  PlanTotals planned_;
};

}  // namespace dorvanel
