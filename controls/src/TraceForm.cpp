/*
 * Shows trace lines in a read-only text window. The constructor builds the widgets, and FormCreate
 * then creates the writer, styles the memo and publishes writer and form as the trace target. From
 * then on AddTraceLine takes lines from whichever thread calls it and passes them to AppendLine on
 * the window's own thread, until the destructor shuts that path.
 */
#include "controls/TraceForm.h"

#include "data/VeskFileTrace.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocument>
#include <QTextOption>
#include <QThread>
#include <QVBoxLayout>

TTraceForm::TTraceForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("TraceForm");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  FMemo = new QPlainTextEdit(panel);
  FMemo->setObjectName("Memo");
  FMemo->setReadOnly(true);
  FMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Caps memory use: once the memo holds this many blocks, each new line pushes out the oldest.
  FMemo->setMaximumBlockCount(int(DefaultTraceBufferLines));
  panelLayout->addWidget(FMemo);
  layout->addWidget(panel);
  FormCreate();
}

void TTraceForm::FormCreate() {
  FWriter = std::make_unique<TVeskFileTrace>();
  TVeskFileTrace::SetLevel(1);

  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(13);
  setFont(font);
  FMemo->setFont(font);
  QPalette palette = FMemo->palette();
  palette.setColor(QPalette::Text, Qt::black);
  FMemo->setPalette(palette);

  // Tab stops at 87 and 150 dialog units (a quarter of the average character
  // width each).
  qreal unit = QFontMetrics(font).averageCharWidth() / 4.0;
  QTextOption option = FMemo->document()->defaultTextOption();
  // With an average character width of 8 pixels, unit is 2 and the stops fall at 174 and 300
  // pixels.
  option.setTabArray({87 * unit, 150 * unit});
  FMemo->document()->setDefaultTextOption(option);

  setWindowTitle("Trace");
  QScreen* screen = QGuiApplication::primaryScreen();
  move(screen ? screen->availableGeometry().topLeft() : QPoint(0, 0));
  FMemo->clear();

  // Published last, because a line may arrive as soon as the sink is set and the memo must be
  // ready for it.
  TraceWriter = FWriter.get();
  SetTraceSink(this);
}

TTraceForm::~TTraceForm() {
  // The flag goes up before detaching, so an AppendLine call that still gets through returns
  // without touching the memo. FWriter is still alive here, since members are destroyed after this
  // body.
  FClosing.store(true);
  DetachTrace(this, FWriter.get());
}

void TTraceForm::AddTraceLine(const std::string& line) {
  QString text = QString::fromStdString(line);
  // Widgets may be used only on their own thread. Other threads queue the call with a copy of the
  // text, so they don't wait for the window and their string may go away at once.
  if (QThread::currentThread() == thread())
    AppendLine(text);
  else
    QMetaObject::invokeMethod(
        this, [this, text] { AppendLine(text); }, Qt::QueuedConnection);
}

void TTraceForm::AppendLine(const QString& line) {
  if (FClosing.load()) return;
  FMemo->appendPlainText(line);
  // Paints now instead of waiting for the event loop, so the line shows even while this thread is
  // busy.
  FMemo->repaint();
}

#include "controls/moc_TraceForm.cpp"
