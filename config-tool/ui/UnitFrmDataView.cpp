/*
 * Shows the store's variables in a list that a reader thread feeds. Showing the window reads the
 * store address and starts a reader; each result is posted to the main thread, compared with the
 * run counter and merged into the model. The delegate paints four columns straight from the
 * model's rows, and the header asks the same column function for its caption positions, so the two
 * line up. Hiding or destroying the window joins the reader first, then invalidates results still
 * queued and empties the list.
 */
#include "config-tool/ui/UnitFrmDataView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "common/UnitProject.h"
#include "config-tool/core/InstanceSettings.h"
#include "config-tool/core/StoreSettings.h"
#include "config-tool/ui/FrameWidgets.h"
#include "platform/Clock.h"

namespace configtool {

namespace {

QString Text(const std::string& AText) { return QString::fromStdString(AText); }

// The value formatter takes a single char, so the locale's decimal point is used only if it is one
// ASCII character. A German locale gives a comma; a locale whose separator lies outside ASCII
// falls back to the dot.
char DecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode()) : '.';
}

}  // namespace

// The variables as rows, updated in place: replaced, appended, surplus rows
// removed from the end, so the selection stays on its row.
class TDataViewModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override {
    // A flat list has no child rows, so any valid parent must report 0.
    return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
  }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    // Only the name goes out through the model, which is what the list's keyboard search matches.
    // The delegate gets the whole record through Row() instead.
    if (ARole != Qt::DisplayRole || !AIndex.isValid()) return {};
    return Text(FRows[static_cast<size_t>(AIndex.row())].Name);
  }

  // Overwrites the rows both lists have, then adds or removes the difference at the end. With 5
  // rows held and 7 coming in, rows 0 to 4 are replaced and 5 to 6 inserted; with 3 coming in,
  // rows 0 to 2 are replaced and 3 to 4 removed. FRows may change its length only between the
  // begin and end calls, or the view's row count and selection no longer match the model.
  void Update(const TStoreClient_Variables& AVariables) {
    const size_t common = std::min(FRows.size(), AVariables.size());
    for (size_t i = 0; i < common; ++i) FRows[i] = AVariables[i];
    if (common > 0) emit dataChanged(index(0), index(static_cast<int>(common) - 1));
    if (AVariables.size() > FRows.size()) {
      beginInsertRows({}, static_cast<int>(FRows.size()), static_cast<int>(AVariables.size()) - 1);
      FRows.insert(FRows.end(), AVariables.begin() + static_cast<ptrdiff_t>(common), AVariables.end());
      endInsertRows();
    } else if (AVariables.size() < FRows.size()) {
      beginRemoveRows({}, static_cast<int>(AVariables.size()), static_cast<int>(FRows.size()) - 1);
      FRows.resize(AVariables.size());
      endRemoveRows();
    }
  }
  // With nothing coming in, every row leaves through the removal branch, so the view is told and
  // drops its selection.
  void Clear() { Update({}); }
  // There is no range check: AIndex must lie between 0 and rowCount() - 1. The reference holds
  // only until the next Update().
  const TStoreClient_Variable& Row(int AIndex) const { return FRows[static_cast<size_t>(AIndex)]; }

 private:
  TStoreClient_Variables FRows;
};

namespace {

// Draws a row: every column filled with the row's background and its text
// at its left edge, not clipped (the next column's fill covers an overflow).
class TDataViewDelegate : public QStyledItemDelegate {
 public:
  TDataViewDelegate(const TDataViewModel& AModel, QObject* AParent) : QStyledItemDelegate(AParent), FModel(AModel) {}

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    const TStoreClient_Variable& row = FModel.Row(AIndex.row());
    const QRect r = AOption.rect;
    QColor background = AIndex.row() % 2 == 0 ? QColor(Qt::white) : QColor(240, 240, 240);
    if (AOption.state & QStyle::State_Selected) background = QColor(240, 240, 255);
    APainter->save();
    APainter->fillRect(r, Qt::white);
    APainter->setPen(Qt::black);
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge just
    // past it: a row 1000 wide starting at 0 has right() 999 and passes 1000. For the same reason
    // each cell below ends one pixel before the next column starts.
    const TDataViewColumns columns = DataViewColumns(r.left(), r.right() + 1);
    const std::pair<int, QString> cells[] = {
        {columns.Name, Text(row.Name)},
        {columns.Quality, QString::number(row.Quality)},
        {columns.Value, Text(DataViewValueText(row.Value, DecimalSeparator()))},
        {columns.TimeStamp, Text(DataViewTimeText(row.TimeStamp))},
    };
    // The order must stay left to right, since each fill has to come after the text of the column
    // before it.
    for (size_t i = 0; i < std::size(cells); ++i) {
      const int right = i + 1 < std::size(cells) ? cells[i + 1].first : r.right() + 1;
      const QRect cell(QPoint(cells[i].first, r.top()), QPoint(right - 1, r.bottom()));
      APainter->fillRect(cell, background);
      APainter->drawText(cell.adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, cells[i].second);
    }
    APainter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex&) const override {
    // The list asks for one row's size and uses it for all, as uniform item sizes are switched on.
    // Four pixels are added to the font height, so a 16 pixel font gives rows of 20.
    return {100, AOption.fontMetrics.height() + 4};
  }

 private:
  const TDataViewModel& FModel;
};

}  // namespace

// The captions above the list, placed over the list's columns.
class TDataViewHeader : public QWidget {
 public:
  TDataViewHeader(QListView* AList, QWidget* AParent) : QWidget(AParent), FList(AList) {
    for (const char* caption : {"Variable:", "Quality:", "Value:", "Timestamp:"}) {
      auto* label = new QLabel(caption, this);
      QFont font = label->font();
      font.setBold(true);
      label->setFont(font);
      FLabels.push_back(label);
    }
    setFixedHeight(FLabels.front()->sizeHint().height() + 2);
    // A scroll bar coming or going narrows the rows without resizing this.
    FList->viewport()->installEventFilter(this);
  }

  // Converts the viewport's left edge into this widget's coordinates by way of the common parent,
  // so the list must be a descendant of that parent. Four captions need five edges, the last being
  // the right end of the rows. The 2 pixel inset equals the one the delegate gives its text, and
  // the width is kept from going negative in a narrow window.
  void Place() {
    const QRect area = FList->viewport()->geometry();
    const int left = FList->mapTo(parentWidget(), area.topLeft()).x() - x();
    const TDataViewColumns columns = DataViewColumns(left, left + area.width());
    const int edges[] = {columns.Name, columns.Quality, columns.Value, columns.TimeStamp, left + area.width()};
    for (size_t i = 0; i < FLabels.size(); ++i) {
      FLabels[i]->setGeometry(edges[i] + 2, 0, std::max(0, edges[i + 1] - edges[i] - 2), height());
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Place(); }
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Resize) Place();
    // The base class result lets the viewport still receive its own resize event.
    return QWidget::eventFilter(AWatched, AEvent);
  }

 private:
  QListView* FList;
  std::vector<QLabel*> FLabels;
};

TFrmDataView::TFrmDataView(const TToolPaths& APaths, QWidget* AParent) : QDialog(AParent), FPaths(APaths) {
  setObjectName("FrmDataView");
  setWindowTitle("Data store");
  resize(1100, 640);
  auto* layout = new QVBoxLayout(this);
  LBData = Named<QListView>("LBData", this);
  // The model and the delegate are children of the list, which deletes them; the delegate keeps a
  // reference to the model.
  FModel = new TDataViewModel(LBData);
  LBData->setModel(FModel);
  LBData->setItemDelegate(new TDataViewDelegate(*FModel, LBData));
  LBData->setUniformItemSizes(true);
  LBData->setSelectionMode(QAbstractItemView::SingleSelection);
  LBData->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LBData->setContextMenuPolicy(Qt::CustomContextMenu);
  FHeader = new TDataViewHeader(LBData, this);
  layout->addWidget(FHeader);
  layout->addWidget(LBData, 1);

  auto* bottom = new QHBoxLayout;
  LabStatus = Named<QLabel>("LabStatus", "...", this);
  bottom->addWidget(LabStatus, 1);
  BtnClose = Named<QPushButton>("BtnClose", "Close", this);
  bottom->addWidget(BtnClose);
  layout->addLayout(bottom);
  connect(BtnClose, &QPushButton::clicked, this, [this] { close(); });

  PopupData = new QMenu(this);
  ActCopyName = PopupData->addAction("Copy variable name");
  ActCopyValue = PopupData->addAction("Copy value");
  PopupData->addSeparator();
  ActDelete = PopupData->addAction("Delete variable");
  connect(ActCopyName, &QAction::triggered, this, [this] { CopyNameClick(); });
  connect(ActCopyValue, &QAction::triggered, this, [this] { CopyValueClick(); });
  connect(ActDelete, &QAction::triggered, this, [this] { DeleteClick(); });
  // A scroll area reports this position in viewport coordinates, so the viewport has to do the
  // mapping.
  connect(LBData, &QListView::customContextMenuRequested, this,
          [this](const QPoint& APos) { PopupData->popup(LBData->viewport()->mapToGlobal(APos)); });
}

// The reader's callback captures this window, and FreeClient() clears a model owned by a child
// widget, so this must happen before members and children are destroyed.
TFrmDataView::~TFrmDataView() { FreeClient(); }

void TFrmDataView::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  FHeader->Place();
  // Leaves at most one reader running, even if a show event comes without a hide before it. It
  // also empties the list, so old rows do not stand beside an error text.
  FreeClient();
  // Read each time the window is shown, so a changed address takes effect.
  TStoreConnect address;
  try {
    address = ReadStoreConnect(LoadTreeIni(StoreIniFile(FPaths)));
  } catch (const std::exception& e) {
    // A port out of range, say, or a file that cannot be read.
    LabStatus->setText(QString("Exception: ") + e.what());
    return;
  }
  // Each run gets its own number. On the first showing FreeClient() raises FRun from 0 to 1 and
  // this line makes the run 2; hiding raises it to 3, so a queued result still carrying 2 is
  // ignored.
  const uint64_t run = ++FRun;
  FStoreClient = std::make_unique<TFrmDataViewThread>(
      address.IP, address.Port,
      [this, run](bool AConnected, TStoreClient_Variables AVariables) {
        // Posted, not waited for; the window outlives the thread (hiding and
        // destroying join it first), and results of an earlier run are dropped.
        QMetaObject::invokeMethod(
            this,
            [this, run, AConnected, variables = std::move(AVariables)] {
              if (run == FRun && FStoreClient) OnStoreThreadStatus(AConnected, variables);
            },
            Qt::QueuedConnection);
      },
      Cycle);
  FStoreClient->Start();
}

void TFrmDataView::hideEvent(QHideEvent* AEvent) {
  FreeClient();
  QDialog::hideEvent(AEvent);
}

// The order matters: once the thread has been joined it can post nothing more, and raising FRun
// then invalidates whatever is already queued. The join cannot deadlock on the callback, because
// that only posts to the main thread. Calling this without a reader is allowed.
void TFrmDataView::FreeClient() {
  FStoreClient.reset();  // ends the client's waits, then joins
  ++FRun;
  FModel->Clear();
}

void TFrmDataView::OnStoreThreadStatus(bool AConnected, const TStoreClient_Variables& AVariables) {
  try {
    if (!AConnected) {
      LabStatus->setText("Not connected!");
      // Values of a lost connection are not kept on display; the next connected result fills the
      // list again.
      FModel->Clear();
      return;
    }
    FModel->Update(AVariables);
    LabStatus->setText(Text(DataViewStatusText(true, AVariables.size(), platform::Now())));
  } catch (const std::exception& e) {
    LabStatus->setText(QString("Exception: ") + e.what());
  }
}

int TFrmDataView::RowCount() const { return FModel->rowCount(); }

const TStoreClient_Variable& TFrmDataView::Row(int AIndex) const { return FModel->Row(AIndex); }

// The pointer leads into the model's rows and holds only until the next update, so callers use it
// at once and do not store it.
const TStoreClient_Variable* TFrmDataView::Selected() const {
  const QModelIndexList rows = LBData->selectionModel()->selectedIndexes();
  if (rows.isEmpty() || rows.front().row() >= FModel->rowCount()) return nullptr;
  return &FModel->Row(rows.front().row());
}

void TFrmDataView::CopyNameClick() {
  if (const TStoreClient_Variable* row = Selected()) QApplication::clipboard()->setText(Text(row->Name));
}

void TFrmDataView::CopyValueClick() {
  if (const TStoreClient_Variable* row = Selected()) {
    // Uses the same formatting as the delegate, so the clipboard gets the value as it is
    // displayed.
    QApplication::clipboard()->setText(Text(DataViewValueText(row->Value, DecimalSeparator())));
  }
}

void TFrmDataView::DeleteClick() {
  const TStoreClient_Variable* row = Selected();
  // The row is not removed here; it goes when a later result no longer contains the variable.
  // Without a reader, as after an unreadable address, nothing happens.
  if (row != nullptr && FStoreClient) FStoreClient->SetDelVar(row->Name);
}

}  // namespace configtool
