// Title frame, index tabs, info grid and the save dialog (see the header).
#include "controls/SmallControls.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

// ---- TTitleFrame ---------------------------------------------------------------

TTitleFrame::TTitleFrame(QWidget* parent) : TFrame(parent) {
  SetLeftBorderWidth(2);
  SetRightBorderWidth(2);
  SetTopBorderWidth(4);
  SetBottomBorderWidth(3);
  SetBevels(pbRaised, pbRaised, 1);
  QPalette colours = palette();
  // The frame takes the colours of an input field, so the title looks the same whether or not the
  // edit box lies over it.
  colours.setColor(QPalette::Window, colours.color(QPalette::Base));
  colours.setColor(QPalette::WindowText, colours.color(QPalette::Text));
  setPalette(colours);
  SetFrameColor(colours.color(QPalette::Base));
  SetDefaultDrawing(false);
  resize(width(), 27);
  FEdit = new QLineEdit(this);
  FEdit->hide();
  // The filter handles Enter, Escape and the loss of focus for the edit box.
  FEdit->installEventFilter(this);
  // The caption follows the typing. FFromEdit tells SetCaption that the change comes from the box
  // itself; without it the first key typed would end the edit. Text set while no edit is open is
  // ignored.
  connect(FEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!FEditing) return;
    PlaceEditBox();
    FFromEdit = true;
    SetCaption(text);
    FFromEdit = false;
  });
}

TTitleFrame::~TTitleFrame() = default;

void TTitleFrame::SetCaption(const QString& value) {
  TFrame::SetCaption(value);
  // A caption set from outside during an edit ends it without calling FOnChange. FEditing is
  // cleared before hide, because hiding a focused box sends FocusOut, and EndEdit must then find
  // nothing to do.
  if (!FFromEdit && FEditing) {
    FEditing = false;
    FEdit->hide();
  }
  update();
}

void TTitleFrame::UpdateHeight() {
  const int height = GetTextHeight() + 6;
  if (this->height() != height) setFixedHeight(height);
  update();
}

void TTitleFrame::resizeEvent(QResizeEvent* event) {
  TFrame::resizeEvent(event);
  if (FEditing) PlaceEditBox();
}

void TTitleFrame::changeEvent(QEvent* event) {
  TFrame::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateHeight();
}

// Height: the frame's - 2; centred in the client area; as wide as its text
// + 20, at most the inner width - 8; centred across the inner width + 10.
void TTitleFrame::PlaceEditBox() {
  const int boxHeight = std::max(1, height() - 2);
  // With height 27 and borders 4 and 3 the box is 25 high and top is (27 - 4 - 3 - 25) / 2 + 4 =
  // -2 + 4 = 2, as integer division cuts towards zero.
  const int top = (height() - TopBorderWidth() - BottomBorderWidth() - boxHeight) / 2 + TopBorderWidth();
  const int inner = width() - LeftBorderWidth() - RightBorderWidth();
  const int boxWidth = std::max(1, std::min(QFontMetrics(font()).horizontalAdvance(FEdit->text()) + 20, inner - 8));
  // At width 300 and text 100 pixels wide, inner is 296, the box 120 and left (296 - 120) / 2 + 10
  // = 98.
  const int left = (inner - boxWidth) / 2 + 10;
  FEdit->setGeometry(left, top, boxWidth, boxHeight);
}

// Works as a switch: a click on the title opens the box, and another on the frame beside it closes
// it, keeping the text.
void TTitleFrame::EditTitle() {
  if (FEditing) {
    EndEdit();
    return;
  }
  FSavedCaption = Caption();
  FEditing = true;
  FEdit->setText(FSavedCaption);
  // Needed although the textChanged handler places the box too: setText emits nothing when the
  // text is the same as last time.
  PlaceEditBox();
  FEdit->show();
  FEdit->raise();
  FEdit->setFocus();
}

void TTitleFrame::EndEdit() {
  if (!FEditing) return;
  // Cleared before anything else, so that the FocusOut caused by the callback or by hide cannot
  // enter here again and FOnChange runs once per edit. It runs whether or not the text differs.
  FEditing = false;
  if (FOnChange) FOnChange();
  FEdit->hide();
  FChanged = true;
}

void TTitleFrame::CancelEdit() {
  if (!FEditing) return;
  // Must come before EndEdit: the textChanged handler restores the caption only while FEditing is
  // set.
  FEdit->setText(FSavedCaption);
  EndEdit();
}

void TTitleFrame::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) EditTitle();
  TFrame::mousePressEvent(event);
}

bool TTitleFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // Moving the focus sends FocusOut to the box, which already ends the edit; the call below
        // then returns at once.
        if (FNextControl) FNextControl->setFocus();
        EndEdit();   // also when the focus could not move
        // The key is consumed here, so it does not go on to a parent, such as a dialog with a
        // default button.
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        // Escape brings the old title back but leaves the box open, so typing can go on.
        FEdit->setText(FSavedCaption);
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      EndEdit();
    }
  }
  return TFrame::eventFilter(watched, event);
}

// ---- TIndexTabs ------------------------------------------------------------------

namespace {

// Letter groups for 2 to 25 letter buttons.
const char* const GroupTable[24] = {
    "ABCDEFGHIJKL MNOPQRSTUVWXYZ",
    "ABCDEFGHI JKLMNOPQR STUVWXYZ",
    "ABCDEFG HIJKLM NOPQRS TUVWXYZ",
    "ABCDEF GHIJKL MNOPQ RST UVWXYZ",
    "ABCD EFGH IJKLM NOPQ RST UVWXYZ",
    "ABCD EFGH IJKL MNO PQRS TUV WXYZ",
    "ABC DEF GHI JKL MNO PQRS TUV WXYZ",
    "ABC DEF GH IJ KL MNO PQRS TUV WXYZ",
    "ABC DEF GH IJ KL MNO PQ RS TUV WXYZ",
    "AB CD EF GH IJ KL MNO PQ RS TUV WXYZ",
    "AB CD EF GH IJ KL MNO PQ RS TUV WX YZ",
    "AB CD EF GH IJ KL MNO PQ RS T UV WX YZ",
    "AB CD EF GH IJ KL M NO PQ R ST UV WX YZ",
    "AB C D EF GH IJ KL M NO PQ R ST UV WX YZ",
    "AB C D EF GH IJ KL M NO PQ R S T UV WX YZ",
    "AB C D EF GH IJ KL M N O PQ R S T UV WX YZ",
    "A B C D EF GH IJ KL M N O PQ R S T UV WX YZ",
    "A B C D EF GH IJ K L M N O PQ R S T UV WX YZ",
    "A B C D EF G H IJ K L M N O PQ R S T UV WX YZ",
    "A B C D E F G H IJ K L M N O PQ R S T UV WX YZ",
    "A B C D E F G H I J K L M N O PQ R S T UV WX YZ",
    "A B C D E F G H I J K L M N O PQ R S T U V WX YZ",
    "A B C D E F G H I J K L M N O PQ R S T U V WX Y Z",
    "A B C D E F G H I J K L M N O PQ R S T U V W X Y Z",
};

}   // namespace

TIndexTabs::TIndexTabs(QWidget* parent) : QWidget(parent) {
  // paintEvent fills the whole area itself, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without mouse tracking, moves arrive only while a button is held, and the hover effect would
  // not work.
  setMouseTracking(true);
  resize(35, 100);
}

TIndexTabs::~TIndexTabs() = default;

void TIndexTabs::SetButtonGap(int value) {
  FButtonGap = std::clamp(value, 0, 16);
  update();
}

void TIndexTabs::SetBorderWidth(int value) {
  FBorderWidth = std::clamp(value, 0, 16);
  update();
}

void TIndexTabs::SetUpperCase(bool value) {
  FUpperCase = value;
  update();
}

void TIndexTabs::SetFlat(bool value) {
  FFlat = value;
  update();
}

// Splits the alphabet over the given number of buttons. Up to 1 gives the single group "A-Z" and
// 26 or more one letter each. In between, the table row is the count less 2: 5 buttons take row 3,
// "ABCDEF GHIJKL MNOPQ RST UVWXYZ".
QStringList TIndexTabs::LetterGroups(int letterButtons) {
  if (letterButtons <= 1) return {"A-Z"};
  if (letterButtons >= 26) {
    QStringList letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters << QString(QChar(c));
    return letters;
  }
  return QString(GroupTable[letterButtons - 2]).split(' ');
}

int TIndexTabs::FitButtons(int clientHeight, int buttonHeight, int gap, int border) {
  const int step = std::max(1, gap + buttonHeight);
  // The gap is added once because the last button has none below it. Height 100, button 14, gap 2
  // and border 1 give (100 + 2 - 2) / 16 = 6. The result is at least 2 even when the height is too
  // small, so paintEvent has to leave out buttons that do not fit.
  return std::clamp((clientHeight + gap - 2 * border) / step, 2, MaxButtons);
}

int TIndexTabs::ButtonHeight() const { return QFontMetrics(font()).boundingRect("w").height() + 4; }

int TIndexTabs::ButtonCount() const { return FitButtons(height(), ButtonHeight(), FButtonGap, FBorderWidth); }

QRect TIndexTabs::ButtonRect(int index) const {
  const int buttonHeight = ButtonHeight();
  return QRect(FBorderWidth, index * (buttonHeight + FButtonGap) + FBorderWidth, width() - 2 * FBorderWidth,
               buttonHeight);
}

QString TIndexTabs::GetButtonCaption(int index, int letterButtons) const {
  // Button 0 stands before the letters, so button i shows group i - 1. An index past the last
  // group gives an empty caption.
  if (index == 0) return "123";
  const QStringList groups = LetterGroups(letterButtons);
  if (index < 1 || index > groups.size()) return QString();
  QString caption = groups[index - 1];
  if (!FUpperCase) caption = caption.toLower();
  // A group too wide for the tab is cut to its ends, "ABCDEF" becoming "A-F". Groups of one or two
  // letters stay, as this form would not be shorter.
  if (caption.size() > 2 && QFontMetrics(font()).horizontalAdvance(caption) > width() - 2)
    caption = caption.left(1) + "-" + caption.right(1);
  return caption;
}

// Gives -1 for a point in a gap or on the border.
int TIndexTabs::ButtonAt(const QPoint& point) const {
  const int count = ButtonCount();
  for (int i = 0; i < count; ++i)
    if (ButtonRect(i).contains(point)) return i;
  return -1;
}

void TIndexTabs::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  const int count = ButtonCount();
  for (int i = 0; i < count; ++i) {
    const QRect button = ButtonRect(i);
    if (button.bottom() >= height()) continue;   // does not fit: background stays
    const bool pressed = i == FPressed && FPressedInside;
    // Flat buttons show edges only under the mouse or while pressed.
    const bool edged = !FFlat || i == FHot || pressed;
    if (edged) {
      // Light edges at the top and left look raised; a pressed button swaps the colours and looks
      // sunken.
      painter.setPen(pressed ? palette().color(QPalette::Dark) : palette().color(QPalette::Light));
      painter.drawLine(button.topLeft(), button.topRight());
      painter.drawLine(button.topLeft(), button.bottomLeft());
      painter.setPen(pressed ? palette().color(QPalette::Light) : palette().color(QPalette::Dark));
      painter.drawLine(button.bottomLeft(), button.bottomRight());
      painter.drawLine(button.topRight(), button.bottomRight());
    }
    QRect text = button.adjusted(1, 1, -1, -1);
    if (pressed) text.translate(1, 1);
    painter.setPen(FHotTrack && i == FHot ? FHotTrackColor : palette().color(QPalette::ButtonText));
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, ButtonCaption(i));
  }
}

void TIndexTabs::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // A press between the buttons gives -1 and starts no tracking, so the release that follows does
  // nothing here.
  FPressed = ButtonAt(event->position().toPoint());
  FTracking = FPressed >= 0;
  FPressedInside = FTracking;
  update();
}

void TIndexTabs::mouseMoveEvent(QMouseEvent* event) {
  const int under = ButtonAt(event->position().toPoint());
  if (FTracking) {
    // Dragging off the pressed button lets it up, and coming back presses it again; FPressed
    // itself stays until the release.
    const bool inside = under == FPressed;
    if (inside != FPressedInside) {
      FPressedInside = inside;
      update();
    }
  }
  if ((FFlat || FHotTrack) && under != FHot) {
    FHot = under;
    update();
  }
  QWidget::mouseMoveEvent(event);
}

void TIndexTabs::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FTracking) return QWidget::mouseReleaseEvent(event);
  // Copied because the state is reset before the callback, which then finds the tabs at rest. A
  // click counts only when the mouse is released over the button it was pressed on.
  const int pressed = FPressed;
  const bool inside = ButtonAt(event->position().toPoint()) == pressed;
  FTracking = false;
  FPressed = -1;
  FPressedInside = false;
  update();
  if (inside && FOnButtonClick) FOnButtonClick(this, pressed, ButtonCaption(pressed));
}

void TIndexTabs::leaveEvent(QEvent* event) {
  // No further move event comes once the mouse is outside, so the highlight has to be removed
  // here.
  if (FHot != -1) {
    FHot = -1;
    update();
  }
  QWidget::leaveEvent(event);
}

// ---- TInfoGrid ---------------------------------------------------------------------

namespace {

// Cells on the button face, text at the top left; "-" is a separator line
// along the top edge, stopping 12 pixels before the right edge.
class TInfoGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The selection state is not looked at, so a selected cell looks like the others.
    painter->fillRect(option.rect, option.palette.color(QPalette::Button));
    const QString text = index.data().toString();
    painter->setPen(option.palette.color(QPalette::ButtonText));
    if (text == "-")
      painter->drawLine(option.rect.left(), option.rect.top(), option.rect.right() - 12, option.rect.top());
    else
      painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop, text);
  }
};

}   // namespace

TInfoGrid::TInfoGrid(QWidget* parent) : QTableWidget(parent) {
  setColumnCount(2);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new TInfoGridDelegate(this));
  ClearLines();
}

TInfoGrid::~TInfoGrid() = default;

void TInfoGrid::ClearLines() {
  clearContents();
  // One empty row always remains. FLastLine = -1 makes the next AddLine fill that row 0 instead of
  // adding one.
  setRowCount(1);
  FLastLine = -1;
  FWidest = 0;
  verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
}

// Returns the width the caption needs and keeps the largest in FWidest. The columns do not change
// until SizeColumns is called, so call that after the last line.
int TInfoGrid::AddLine(const QString& caption, const QString& value) {
  ++FLastLine;
  if (rowCount() <= FLastLine) setRowCount(FLastLine + 1);
  setItem(FLastLine, 0, new QTableWidgetItem(caption));
  setItem(FLastLine, 1, new QTableWidgetItem(value));
  const int width = QFontMetrics(font()).horizontalAdvance(caption) + 22;
  FWidest = std::max(FWidest, width);
  return width;
}

void TInfoGrid::AddBlankLine() { AddLine(QString(), QString()); }

void TInfoGrid::SizeColumns(bool withHeight) {
  int first = FWidest;
  if (FMinCol1Width > 0) first = std::max(first, FMinCol1Width);
  setColumnWidth(0, first);
  // The value column takes what is left: a viewport of 300 and a first column of 120 give 300 -
  // 120 - 6 = 174. The max keeps it from going negative in a narrow grid.
  setColumnWidth(1, std::max(0, viewport()->width() - first - 6));
  if (withHeight) setFixedHeight((verticalHeader()->defaultSectionSize() + 1) * rowCount());
}

QString TInfoGrid::Cell(int row, int col) const {
  const QTableWidgetItem* cell = item(row, col);
  // A cell that was never filled has no item and reads as empty text.
  return cell ? cell->text() : QString();
}

// ---- TVeskSavedlg -----------------------------------------------------------------

QString FollowFilterExtension(const QString& fileName, const QStringList& extensions, int filterPosition) {
  if (fileName.isEmpty()) return fileName;
  const int slash = fileName.lastIndexOf('/');
  const int dot = fileName.lastIndexOf('.');
  // Only a dot inside the last path part, and not at its start, begins an extension.
  // "/tmp/report.txt" gives "/tmp/report", while "/a.b/file" and ".profile" stay whole. Of several
  // extensions only the last is cut.
  const QString stem = dot > slash + 1 ? fileName.left(dot) : fileName;
  const QString extension =
      filterPosition >= 1 && filterPosition <= extensions.size() ? extensions[filterPosition - 1] : QString();
  // Filter positions count from 1. A position out of range, or a filter without an extension,
  // leaves the name with its old extension removed.
  if (extension.isEmpty()) return stem;
  return stem + (extension.startsWith('.') ? extension : "." + extension);
}

TVeskSavedlg::TVeskSavedlg(QWidget* parent) : QFileDialog(parent) {
  setAcceptMode(QFileDialog::AcceptSave);
  // Qt's own dialog is needed because ApplyFilterExtension looks for the name box among the child
  // widgets, and a native dialog has none.
  setOption(QFileDialog::DontUseNativeDialog, true);
  connect(this, &QFileDialog::filterSelected, this, [this] { ApplyFilterExtension(); });
}

TVeskSavedlg::~TVeskSavedlg() = default;

void TVeskSavedlg::ApplyFilterExtension() {
  // A filter not in the list gives -1 + 1 = 0, which counts as no extension below.
  const int position = static_cast<int>(nameFilters().indexOf(selectedNameFilter())) + 1;
  // A name typed later without an extension takes the type's one before the
  // dialog asks whether to replace a file.
  const QString extension =
      position >= 1 && position <= FFileExtensions.size() ? FFileExtensions[position - 1] : QString();
  setDefaultSuffix(extension.startsWith('.') ? extension.mid(1) : extension);
  // The object name of the name box inside Qt's dialog. If it is not found, the default suffix is
  // still set and only the name already typed stays as it is.
  auto* box = findChild<QLineEdit*>("fileNameEdit");
  if (!box || box->text().isEmpty()) return;
  const QString name = FollowFilterExtension(box->text(), FFileExtensions, position);
  if (name != box->text()) box->setText(name);
}

void TVeskSavedlg::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  // filterSelected comes only when the user picks a filter, so the one set at the start is applied
  // here, when the dialog appears.
  ApplyFilterExtension();
}
