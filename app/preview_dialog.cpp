/*
 * Shows the plans of a run as a table of pictures while planning still goes on, with thumbnails
 * decoded on a thread of their own. PreviewDialog::add stores each document's plan and passes it
 * to PlanTableModel, which turns its pictures into rows; ResizedRows sits between that model and
 * the view as a filter. When the view first reads a thumbnail cell, the model queues a request,
 * and the answer comes back as a queued signal that repaints the rows of that picture. The request
 * queue is shared between the two threads under the loader's mutex; rows and thumbnails are
 * touched on the UI thread. finish must come last, since it settles whether the plans may be
 * started.
 */
#include "app/preview_dialog.hpp"

#include <QBuffer>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "base/utf8.hpp"
#include "inspect/package_parts.hpp"
#include "texts/catalogue.hpp"
#include "texts/plan_format.hpp"

namespace dorvanel {
namespace {

// The length is passed along, so the view needs no terminating null.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A picture larger than this is not read for its thumbnail.
constexpr std::uint64_t kLargestPictureRead = std::uint64_t{64} << 20;

// The rows of pictures the run resizes, or every row.
class ResizedRows : public QSortFilterProxyModel {
 public:
  // The model is kept under its own type as well, because the filter asks it resizes(), which the
  // proxy's general interface does not offer.
  ResizedRows(PlanTableModel* model, QObject* parent) : QSortFilterProxyModel(parent), model_(model) {
    setSourceModel(model);
  }
  void show_only_resized(bool only) {
    only_ = only;
    // The proxy remembers which rows it accepted; without this call the view would keep the old
    // choice until the model changed.
    invalidateFilter();
  }

 protected:
  // `row` counts in the source model, not in the filtered view, so it can index model_ directly.
  // The parent is ignored because the table is flat.
  bool filterAcceptsRow(int row, const QModelIndex&) const override { return !only_ || model_->resizes(row); }

 private:
  PlanTableModel* model_;
  bool only_ = false;
};

}  // namespace

// The thread may run serve() as soon as it is constructed. It is the last member, so the folder,
// mutex, condition and queue it uses already exist by then.
ThumbnailLoader::ThumbnailLoader(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), thread_([this](std::stop_token stop) { serve(stop); }) {}

// Only asks for the stop: the join happens when thread_ is destroyed, right after this body and
// before the members it uses go away.
ThumbnailLoader::~ThumbnailLoader() {
  thread_.request_stop();
  waiting_.notify_all();
}

void ThumbnailLoader::request(const QString& key, const std::filesystem::path& document, const std::string& media) {
  {
    const std::lock_guard lock(mutex_);
    // The same picture may be queued twice here; keeping requests unique is left to the model's
    // asked_ table.
    requests_.push_back(Request{key, document, media});
  }
  waiting_.notify_all();
}

void ThumbnailLoader::serve(const std::stop_token& stop) {
  for (;;) {
    Request request;
    {
      // Held only while a request is taken out, so that request() never makes the UI thread wait
      // for a picture to be read or decoded.
      std::unique_lock lock(mutex_);
      // On a stop the wait returns whether requests remain. With an empty queue the thread ends
      // here; otherwise one more picture is read and the check after decoding ends it.
      if (!waiting_.wait(lock, stop, [this] { return !requests_.empty(); })) return;
      request = std::move(requests_.back());
      requests_.pop_back();
    }
    QImage image;
    // A failed read leaves `image` null, which is still sent on: the model needs an answer to show
    // its notice instead of an empty cell.
    if (const auto bytes = read_entry_of(folder_, request.document, request.media, kLargestPictureRead)) {
      QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
      QBuffer buffer(&data);
      QImageReader reader(&buffer);
      // Only as large as it is shown: a huge photo is scaled while decoded.
      const QSize size = reader.size();
      // For kSize 48 the limit is 192: a 4000 × 3000 photo is decoded at 192 × 144, then smoothly
      // reduced to 48 × 36. A reader that cannot tell the size beforehand decodes the picture
      // whole.
      if (size.isValid() && (size.width() > kSize * 4 || size.height() > kSize * 4)) {
        reader.setScaledSize(size.scaled(kSize * 4, kSize * 4, Qt::KeepAspectRatio));
      }
      image = reader.read();
      // Small pictures are enlarged too: 16 × 16 becomes 48 × 48.
      if (!image.isNull()) image = image.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (stop.stop_requested()) return;
    // The signal is emitted from the thread this object lives on, so its receivers may touch
    // models and widgets. Calls still pending when the object is destroyed are dropped by Qt.
    QMetaObject::invokeMethod(
        this, [this, key = request.key, image] { emit ready(key, image); }, Qt::QueuedConnection);
  }
}

PlanTableModel::PlanTableModel(std::filesystem::path folder, Unit unit, std::string unit_name, QObject* parent)
    : QAbstractTableModel(parent), unit_(unit), unit_name_(std::move(unit_name)), loader_(std::move(folder)) {
  connect(&loader_, &ThumbnailLoader::ready, this, &PlanTableModel::thumbnail_ready);
}

// Adds one document's pictures as a block of rows at the end. Rows are never moved or removed, so
// the row numbers kept in rows_of_ stay valid.
void PlanTableModel::add(const DocumentPlan& plan) {
  // Without pictures the last row would come before the first, a range beginInsertRows does not
  // allow.
  if (plan.pictures.empty()) return;
  const int first = static_cast<int>(rows_.size());
  // The last row is inclusive: two pictures added to three rows announce rows 3 to 4.
  beginInsertRows({}, first, first + static_cast<int>(plan.pictures.size()) - 1);
  for (const PlannedPicture& picture : plan.pictures) {
    rows_.push_back(Row{plan.document, picture});
    // A document may show the same media several times; its rows share one key, one request and
    // one thumbnail.
    rows_of_[key_of(rows_.back())].push_back(static_cast<int>(rows_.size()) - 1);
  }
  endInsertRows();
}

// The document is part of the key because media names repeat between packages: "a.docx" and
// "b.docx" may both hold "word/media/image1.png". The line break keeps the two parts apart.
QString PlanTableModel::key_of(const Row& row) const {
  return q(path_to_utf8(row.document)) + QLatin1Char('\n') + q(row.picture.media);
}

// A valid parent is a cell, and cells have no children in a flat table.
int PlanTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PlanTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns; }

// Answers the view's questions about a cell. Reading the thumbnail column in whatever role also
// queues its picture the first time, so this const method changes asked_ and the loader's queue.
QVariant PlanTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const PlannedPicture& picture = row.picture;
  if (index.column() == thumbnail) {
    const QString key = key_of(row);
    // Drawn only once a row is shown, and once per picture.
    if (!asked_.contains(key) && !picture.media.empty() && !picture.media.starts_with("http")) {
      // Marked before the answer comes: the view reads a cell many times while its picture is
      // still being drawn.
      asked_.insert(key, true);
      const_cast<ThumbnailLoader&>(loader_).request(key, row.document, picture.media);
    }
    // Three states: no entry means not answered yet and leaves the cell blank, a null image means
    // it cannot be drawn and shows the notice, anything else is the thumbnail.
    const auto found = thumbnails_.find(key);
    const bool drawn = found != thumbnails_.end() && !found->isNull();
    if (role == Qt::DecorationRole && drawn) return *found;
    const bool none = picture.media.empty() || (found != thumbnails_.end() && found->isNull());
    if (role == Qt::DisplayRole && none) return q(texts::kNoThumbnail);
    if (role == Qt::SizeHintRole) return QSize(ThumbnailLoader::kSize + 8, ThumbnailLoader::kSize + 4);
    return {};
  }
  // The cell shows the bare file name, so the tooltip tells apart documents of the same name in
  // different folders.
  if (role == Qt::ToolTipRole && index.column() == document) return q(path_to_utf8(row.document));
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case document: {
      std::string text = escape_control_characters(base_name(row.document));
      // Control characters are escaped in both names, so the line break added here is the cell's
      // only one.
      if (!picture.name.empty()) text += "\n「" + escape_control_characters(picture.name) + "」";
      return q(text);
    }
    case where:
      return q(texts::where_name(picture.where) + (picture.kind == PictureKind::drawingml ? " DrawingML" : " VML"));
    case before: return q(texts::extent_text(picture.before, unit_, unit_name_));
    case after: return q(texts::extent_text(picture.after, unit_, unit_name_));
    case decision: return q(texts::decision_text(picture));
    default: return {};
  }
}

QVariant PlanTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case thumbnail: return q(texts::kThumbnailColumn);
    case document: return q(texts::kDocumentColumn);
    case where: return q(texts::kWhereColumn);
    case before: return q(texts::kBeforeColumn);
    case after: return q(texts::kAfterColumn);
    case decision: return q(texts::kDecisionColumn);
    default: return {};
  }
}

void PlanTableModel::thumbnail_ready(const QString& key, const QImage& image) {
  // Stored before the rows are announced: the view reads data() again on dataChanged and must find
  // the image there.
  thumbnails_.insert(key, image);
  for (const int row : rows_of_.value(key)) emit dataChanged(index(row, thumbnail), index(row, thumbnail));
}

PreviewDialog::PreviewDialog(std::filesystem::path folder, Unit unit, std::string unit_name, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("preview_dialog"));
  setWindowTitle(q(texts::kPreviewTitle));
  // Closing, accepting and rejecting all delete the dialog, so plans() and totals() must be copied
  // out first.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  resize(900, 560);
  auto* layout = new QVBoxLayout(this);

  totals_label_ = new QLabel(q(texts::kPlanning));
  totals_label_->setObjectName(QStringLiteral("preview_totals"));
  totals_label_->setWordWrap(true);
  layout->addWidget(totals_label_);

  only_resized_ = new QCheckBox(q(texts::kOnlyResized));
  only_resized_->setObjectName(QStringLiteral("preview_only_resized"));
  layout->addWidget(only_resized_);

  model_ = new PlanTableModel(std::move(folder), unit, std::move(unit_name), this);
  auto* resized_rows = new ResizedRows(model_, this);
  filter_ = resized_rows;
  table_ = new QTableView;
  table_->setObjectName(QStringLiteral("preview_table"));
  // The view gets its columns with the model; widths set before this line would have nothing to
  // apply to.
  table_->setModel(filter_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(true);
  table_->verticalHeader()->setDefaultSectionSize(ThumbnailLoader::kSize + 6);
  table_->verticalHeader()->hide();
  table_->setIconSize(QSize(ThumbnailLoader::kSize, ThumbnailLoader::kSize));
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(PlanTableModel::thumbnail, ThumbnailLoader::kSize + 16);
  // Sized to their text, so that a size stays on one line at any font size.
  const QFontMetrics metrics = table_->fontMetrics();
  table_->setColumnWidth(PlanTableModel::document, metrics.horizontalAdvance(QLatin1Char('M')) * 18);
  const int size_width = metrics.horizontalAdvance(QStringLiteral("88.88 × 88.88 mm")) + 16;
  table_->setColumnWidth(PlanTableModel::before, size_width);
  table_->setColumnWidth(PlanTableModel::after, size_width);
  layout->addWidget(table_, 1);
  connect(only_resized_, &QCheckBox::toggled, resized_rows, &ResizedRows::show_only_resized);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("preview_progress"));
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  layout->addWidget(progress_);

  auto* buttons = new QHBoxLayout;
  stop_button_ = new QPushButton(q(texts::kStopButton));
  stop_button_->setObjectName(QStringLiteral("preview_stop"));
  start_button_ = new QPushButton(q(texts::kStartButton));
  start_button_->setObjectName(QStringLiteral("preview_start"));
  // Enabled by finish() at the earliest: until then the plans are incomplete.
  start_button_->setEnabled(false);
  auto* close_button = new QPushButton(q(texts::kCloseButton));
  close_button->setObjectName(QStringLiteral("preview_close"));
  buttons->addWidget(stop_button_);
  buttons->addStretch(1);
  buttons->addWidget(start_button_);
  buttons->addWidget(close_button);
  layout->addLayout(buttons);
  connect(stop_button_, &QPushButton::clicked, this, [this] {
    // One press is enough; the dialog stops nothing itself but passes the wish to the window.
    stop_button_->setEnabled(false);
    emit stop_requested();
  });
  connect(start_button_, &QPushButton::clicked, this, [this] { emit start_requested(); });
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
}

void PreviewDialog::add(const DocumentPlanned& planned) {
  const DocumentPlan& plan = planned.plan;
  // A plan that comes again for the same path replaces the stored one.
  plans_.insert_or_assign(plan.document.native(), plan);
  planned_.add(plan);
  model_->add(plan);
  // The document counted here is already planned, hence the + 1: index 0 of 4 gives 25, index 3
  // gives 100. The check keeps a count of zero out of the division.
  if (planned.count > 0) progress_->setValue(static_cast<int>((planned.index + 1) * 100 / planned.count));
  update_totals();
}

// Takes the run's own totals, which the window reads back for its confirmation. A stopped plan, or
// one that would rewrite nothing, cannot be started.
void PreviewDialog::finish(const BatchTotals& totals, bool stopped) {
  totals_ = totals;
  stop_button_->setEnabled(false);
  start_button_->setEnabled(!stopped && totals.rewritten > 0);
  update_totals();
  // Appended after update_totals(), which replaces the whole text and would erase this line.
  if (stopped) totals_label_->setText(totals_label_->text() + QLatin1Char('\n') + q(texts::stopped_status(totals)));
}

// Uses the sums gathered by add(), so it works at every moment of the planning, before totals_ is
// known.
void PreviewDialog::update_totals() { totals_label_->setText(q(texts::preview_totals(planned_))); }

}  // namespace dorvanel
