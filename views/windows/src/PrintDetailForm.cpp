// The Detail view runs in two steps. Setup copies the caller's view into the
// window's own table (or a crosstab copy), picks the template name of the
// mode and installs the generator's finders. Prepare, run by the timer once a
// shown window has appeared or directly by the other modes, opens the copy,
// asks before a large report, positions on the one record, chooses the
// template file and generates; the mode then prints, mails, saves, opens or
// copies what was generated.
#include "views/PrintDetailForm.h"

#include "PictureFetch.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/LookupValidation.h"
#include "client/TableOpen.h"
#include "controls/AppHandlers.h"
#include "controls/Dialogs.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/QtDialogService.h"
#include "controls/RuleControl.h"
#include "data/Crosstab.h"
#include "data/Email.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroDBNames.h"
#include "data/KestroSchema.h"
#include "data/MailText.h"
#include "data/MsgBox.h"
#include "data/SMTPMail.h"
#include "data/VeskLookupCache.h"
#include "data/VeskNotify.h"
#include "data/VeskTrace.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "platform/DialogService.h"
#include "platform/PrivateFolder.h"
#include "requests/RequestSave.h"
#include "views/MailUtil.h"
#include "views/RtfReader.h"
#include "platform/QtText.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

std::function<bool(const std::string& fileName)> OpenDocumentHook = [](const std::string& fileName) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fileName)));
};

namespace {

std::string Extension(const std::string& fileName) { return LowerCase(QFileInfo(Q(fileName)).suffix().toStdString()); }

// "HTML Files (*.htm;*.html)|*.htm;*.html" as a Qt file filter: the
// description with its patterns in brackets, separated by blanks (a file
// dialog reads "*.htm;*.html" as one pattern that no file matches).
std::string QtFilter(const std::string& filter) {
  const size_t bar = filter.find('|');
  if (bar == std::string::npos) return filter;
  std::string description = filter.substr(0, bar);
  std::string patterns = filter.substr(bar + 1);
  std::replace(patterns.begin(), patterns.end(), ';', ' ');
  const size_t open = description.rfind('(');
  if (open != std::string::npos) description.erase(open);
  while (!description.empty() && description.back() == ' ') description.pop_back();
  return description + " (" + patterns + ")";
}

// The font of a text document.
QFont TextFont(const TPrintFont& textFont) {
  QFont font(Q(textFont.Name), textFont.Size);
  font.setFixedPitch(textFont.FixedPitch);
  font.setStyleHint(QFont::Monospace);
  return font;
}

// Between the progress window's own steps (every 5 percent), its gauge and
// its text move and its Cancel is heard twenty times a second: a large
// report never leaves the window without an answer, and a gauge over a
// million records, whose bar moves a pixel only every few thousand, still
// shows the work going on by its count.
class TProgressPace {
 public:
  void Step(TProgressForm& progress, int position, const std::function<QString()>& text = nullptr) {
    const auto now = std::chrono::steady_clock::now();
    if (now - FLast < std::chrono::milliseconds(50)) return;
    FLast = now;
    progress.Gauge()->setValue(std::min(position, progress.Gauge()->maximum()));
    if (text) progress.SetText(text());
    QCoreApplication::processEvents(progress.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }

 private:
  std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};

// The build window's text: the records done of all.
QString BuildingText(int done, int count) {
  return QString("Building the document: %1 of %2 records").arg(done).arg(count);
}

// The text of the window that prepares a document for a mail: how much of
// it is read.
QString PreparingText(int64_t done, int64_t count, const char* unit) {
  return QString("Preparing the document for the mail: %1 of %2 %3").arg(done).arg(count).arg(unit);
}

// What Cancel does while a document for a mail is made.
const char* const MailCancelNote = "Cancel stops the mail; nothing is sent.";

// "Mail Not Sent", with the reason when there is one; a mail that went to
// some of its recipients is "Mail Partly Sent" and says so instead of
// "Unable to send mail.".
void ShowMailNotSent(const std::string& reason, bool notify, bool partly = false) {
  const std::string head = partly ? "The mail did not reach every recipient." : "Unable to send mail.";
  std::string text = reason.empty() ? head : head + "\r\r" + reason;
  // A notification goes after its work request was stored: the person must
  // not think the request was lost with the mail.
  if (notify) text += "\r\rThe work request itself was saved.";
  // A mail that went to some of its recipients is not titled as unsent.
  ShowMsgBox(partly ? "Mail Partly Sent" : "Mail Not Sent", text, partly ? mtWarning : mtError, 0, mbOK);
}

// Whether a mail of the type has a sender: by SMTP the logged-in user's
// address (or the default sender, as the mail would take it). A mail without
// one is told at once ("Mail Not Sent" with where the address is set),
// before any document is made for it.
bool MailSenderReady(int mailType, bool notify) {
  if (mailType != mtSMTP) return true;
  const std::string problem = MailSenderProblem(ClientHost().People(), LoginInfo.UserName, LoginInfo.FullName);
  if (problem.empty()) return true;
  WriteTrace("Notify", "Mail Not Sent: " + problem);
  ShowMailNotSent(problem, notify);
  return false;
}

// Raised from the generator's progress when Cancel was clicked.
class EGenerationCancelled : public std::runtime_error {
 public:
  EGenerationCancelled() : std::runtime_error("The document was cancelled.") {}
};

}   // namespace

// ---- the HTML viewer -------------------------------------------------------

THTMLViewer::THTMLViewer(QWidget* parent)
    : QTextBrowser(parent), FCancel(std::make_shared<std::atomic<bool>>(false)) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  QFont font("Times New Roman");
  document()->setDefaultFont(font);
}

// A fetch still running when the viewer goes ends within a second, and
// tells nobody.
THTMLViewer::~THTMLViewer() { *FCancel = true; }

namespace {

// What stands in a document for a picture over http while it comes, or
// for one that did not come: a framed box with the word.
QImage PictureStandIn(const QString& word) {
  const QFont font("Arial", 8);
  const QFontMetrics metrics(font);
  QImage image(metrics.horizontalAdvance(word) + 12, metrics.height() + 8, QImage::Format_RGB32);
  image.fill(QColor(240, 240, 240));
  QPainter painter(&image);
  painter.setPen(QColor(160, 160, 160));
  painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
  painter.setPen(Qt::black);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, word);
  return image;
}

}   // namespace

QVariant THTMLViewer::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return {};
  const QString source = name.toString();
  const std::string text = source.toStdString();
  const QString lower = source.toLower();
  if (lower.startsWith("http:") || lower.startsWith("https:") || lower.startsWith("www.")) {
    // Fetched once per viewer, off the window thread: the document shows now.
    if (auto found = FPictures.constFind(source); found != FPictures.constEnd()) return *found;
    if (!FPending.contains(source)) {
      FPending.insert(source);
      PictureLog << source + "=pending";
      QPointer<THTMLViewer> self(this);
      std::shared_ptr<std::atomic<bool>> cancel = FCancel;
      const int timeout = PictureTimeout;
      std::thread([self, cancel, name, text, timeout] {
        const QByteArray data = FetchPicture(text, timeout, cancel.get());
        if (*cancel) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [self, name, data] {
              if (self) self->PictureArrived(name, data);
            },
            Qt::QueuedConnection);
      }).detach();
    }
    return PictureStandIn("Loading picture...");
  }
  // Local pictures only from the template folder.
  std::string why;
  const std::string path = FServerRoot.empty() ? std::string() : TemplatePicturePath(FServerRoot, text, why);
  if (path.empty()) {
    PictureLog << source + "=skipped";
    WriteTrace("Detail View", "Picture outside the template folder left out: " + text);
    return {};
  }
  QImage image(Q(path));
  PictureLog << source + (image.isNull() ? "=failed" : "=ok");
  if (image.isNull()) return {};
  return image;
}

void THTMLViewer::PictureArrived(const QUrl& name, const QByteArray& data) {
  const QString source = name.toString();
  FPending.remove(source);
  QImage image;
  const bool ok = !data.isEmpty() && image.loadFromData(data);
  PictureLog << source + (ok ? "=ok" : "=failed");
  if (!ok) {
    WriteTrace("Detail View", "Picture not available: " + source.toStdString());
    image = PictureStandIn("Picture not available");
  }
  FPictures.insert(source, image);
  // The document takes the picture in place of its stand-in and lays
  // itself out again; the reader's place stays.
  document()->addResource(QTextDocument::ImageResource, name, image);
  document()->markContentsDirty(0, document()->characterCount());
  viewport()->update();
  if (OnPictureDone) OnPictureDone(source);
}

// ---- the window ------------------------------------------------------------

TPrintViewForm::TPrintViewForm() : FTable1(std::make_unique<TFilterTable>()) {
  setObjectName("PrintViewForm");
  BuildWindow();
  // The generator's RTF layout and the save filters.
  FPrintDetail.SetRTFIntro(
      {"{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fswiss MS Sans Serif;}{\\f1\\froman\\fcharset2 Symbol;}"
       "{\\f2\\fswiss\\fprq2 Arial;}{\\f3\\froman Times New Roman;}{\\f4\\fswiss MS Sans Serif;}}",
       "{\\colortbl\\red0\\green0\\blue0;\\red128\\green0\\blue0;\\red0\\green0\\blue128;}"});
  FPrintDetail.RTFTitle = "\\deflang1033\\pard\\qc\\plain\\f2\\fs20\\cf0\\b ";
  FPrintDetail.RTFLabel = "\\par \\plain\\f2\\fs18\\cf2 ";
  FPrintDetail.RTFData = "\\plain\\tab\\plain\\f2\\fs18\\cf0 ";
  FPrintDetail.RTFPlain = "\\plain\\f2\\fs18\\cf0 ";
  FPrintDetail.RTFDefaultLine = "\\par \\pard\\li2100\\fi-2100\\tx2100\\plain\\f2\\fs18\\cf2 ";
  FPrintDetail.RTFFirstLabel = "\\par \\pard\\li2100\\fi-2100\\tx2100\\plain\\f2\\fs20\\cf0\\b ";
  FPrintDetail.RTFFirstData = "\\plain\\tab\\plain\\f2\\fs20\\cf1\\b ";
  FPrintDetail.SetPrintFilters(
      {"Text Files (*.txt)|*.txt", "RTF Files (*.rtf)|*.rtf", "HTML Files (*.htm;*.html)|*.htm;*.html"});
  FPrintDetail.LookupCache = ClientHost().LookupCache();
  FPrintDetail.OnFindTable = [this](const std::string& name) { return FindTable(name); };
  resize(600, 450);
}

TPrintViewForm::~TPrintViewForm() {
  delete FProgress;
  FPrintDetail.MainTable = nullptr;
  FCrosstab.reset();
  FQueries.reset();
  FTable1.reset();
  if (!FDocumentFolder.empty() && !FKeepDocumentFolder) QDir(Q(FDocumentFolder)).removeRecursively();
  if (!FPageFolder.empty()) QDir(Q(FPageFolder)).removeRecursively();
}

void TPrintViewForm::BuildWindow() {
  auto* toolBar = new QToolBar(this);
  toolBar->setObjectName("ToolPanel");
  toolBar->setMovable(false);
  toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  addToolBar(toolBar);
  FToolPanel = toolBar;
  ToolPanel = toolBar;
  auto action = [&](const char* name, const QString& text, const QString& hint, QStyle::StandardPixmap icon,
                    auto slot) {
    QAction* item = toolBar->addAction(style()->standardIcon(icon), text);
    item->setObjectName(name);
    item->setToolTip(hint.section('|', 0, 0));
    item->setStatusTip(hint.section('|', -1));
    connect(item, &QAction::triggered, this, [this, slot] { RunGuarded([this, slot] { (this->*slot)(); }); });
    return item;
  };
  FPrintAction = action("PrintBtn", "Print", "Print|Prints the document", QStyle::SP_FileDialogDetailedView,
                        &TPrintViewForm::PrintCommand);
  FEditAction = action("EditBtn", "Edit", "Edit|Opens the form to edit the record", QStyle::SP_FileDialogContentsView,
                       &TPrintViewForm::EditRecord);
  FSaveAction = action("SaveBtn", "Save", "Save|Saves the document to a file", QStyle::SP_DialogSaveButton,
                       &TPrintViewForm::SaveCommand);
  FMailAction =
      action("MailButton", "Mail", "Mail|Mails the document", QStyle::SP_DirLinkIcon, &TPrintViewForm::MailCommand);
  FRefreshAction = action("refreshButton", "Refresh", "Refresh|Refreshes the current view", QStyle::SP_BrowserReload,
                          &TPrintViewForm::Refresh);
  FSetupAction = action("PrintSetupBtn", " Setup ", "Setup Printer|Selects printer and printer options",
                        QStyle::SP_FileDialogListView, &TPrintViewForm::PrinterSetup);
  FRefreshAction->setShortcut(QKeySequence(Qt::Key_F5));

  FTemplatePanel = new QWidget(toolBar);
  FTemplatePanel->setObjectName("TemplatePanel");
  auto* templateLayout = new QHBoxLayout(FTemplatePanel);
  templateLayout->setContentsMargins(8, 0, 4, 0);
  auto* label = new QLabel("&Use Template:", FTemplatePanel);
  label->setObjectName("Label1");
  FTemplateList = new QComboBox(FTemplatePanel);
  FTemplateList->setObjectName("TemplateList");
  FTemplateList->setMinimumContentsLength(18);
  FTemplateList->setToolTip("Select Template");
  FTemplateList->setStatusTip("Selects the template document used to format the display");
  label->setBuddy(FTemplateList);
  templateLayout->addWidget(label);
  templateLayout->addWidget(FTemplateList);
  toolBar->addSeparator();
  toolBar->addWidget(FTemplatePanel)->setObjectName("TemplatePanelAction");
  connect(FTemplateList, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!FFillingTemplates) RunGuarded([this, index] { ChooseTemplate(index); });
  });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  FRichEdit = new QTextEdit(central);
  FRichEdit->setObjectName("RichEdit1");
  FRichEdit->setReadOnly(true);
  FHTMLViewer = new THTMLViewer(central);
  FHTMLViewer->setObjectName("HTMLViewer");
  FHTMLViewer->hide();
  // A link to a record's anchor (the summary table's) goes to it on the page.
  connect(FHTMLViewer, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) FHTMLViewer->scrollToAnchor(url.fragment());
  });
  layout->addWidget(FRichEdit);
  layout->addWidget(FHTMLViewer);

  // The page bar of a report shown a page of records at a time.
  auto* pageBar = new QToolBar(central);
  pageBar->setObjectName("PageBar");
  pageBar->setMovable(false);
  pageBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  auto pageAction = [&](const char* name, const QString& text, QStyle::StandardPixmap icon, QKeySequence key,
                        std::function<int()> page) {
    QAction* item = pageBar->addAction(style()->standardIcon(icon), text);
    item->setObjectName(name);
    item->setToolTip(text);
    item->setShortcut(key);
    item->setShortcutContext(Qt::WindowShortcut);
    connect(item, &QAction::triggered, this, [this, page] { RunGuarded([this, page] { ShowPage(page()); }); });
    return item;
  };
  FFirstPage = pageAction("FirstPage", "First Page", QStyle::SP_MediaSkipBackward, QKeySequence(Qt::CTRL | Qt::Key_Home),
                          [] { return 0; });
  FPriorPage = pageAction("PriorPage", "Prior Page", QStyle::SP_MediaSeekBackward,
                          QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { return FPage - 1; });
  FNextPage = pageAction("NextPage", "Next Page", QStyle::SP_MediaSeekForward,
                         QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { return FPage + 1; });
  FLastPage = pageAction("LastPage", "Last Page", QStyle::SP_MediaSkipForward, QKeySequence(Qt::CTRL | Qt::Key_End),
                         [this] { return PageCount() - 1; });
  FPageLabel = new QLabel(pageBar);
  FPageLabel->setObjectName("PageLabel");
  FPageLabel->setContentsMargins(8, 0, 8, 0);
  pageBar->addWidget(FPageLabel);
  FPageBar = pageBar;
  FPageBar->hide();
  layout->addWidget(FPageBar);
  setCentralWidget(central);

  for (QWidget* viewer : {static_cast<QWidget*>(FRichEdit), static_cast<QWidget*>(FHTMLViewer)}) {
    viewer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(viewer, &QWidget::customContextMenuRequested, this, [this, viewer](const QPoint& at) {
      QMenu menu(this);
      menu.setObjectName("PopupMenu1");
      auto* text = qobject_cast<QTextEdit*>(viewer);
      menu.addAction("Select All", QKeySequence(Qt::CTRL | Qt::Key_A), text, &QTextEdit::selectAll);
      menu.addAction("Copy", QKeySequence(Qt::CTRL | Qt::Key_C), text, &QTextEdit::copy);
      menu.addAction("Refresh", QKeySequence(Qt::Key_F5), this, [this] { RunGuarded([this] { Refresh(); }); });
      QAction* large = menu.addAction("Large Buttons");
      large->setCheckable(true);
      large->setChecked(static_cast<QToolBar*>(FToolPanel)->toolButtonStyle() == Qt::ToolButtonTextUnderIcon);
      connect(large, &QAction::toggled, this, [this](bool on) {
        static_cast<QToolBar*>(FToolPanel)
            ->setToolButtonStyle(on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
      });
      menu.exec(viewer->mapToGlobal(at));
    });
  }

  FMessageLabel = new QLabel(this);
  FMessageLabel->setObjectName("MessagePanel");
  FCountLabel = new QLabel(this);
  FCountLabel->setObjectName("CountPanel");
  statusBar()->addWidget(FMessageLabel, 1);
  statusBar()->addPermanentWidget(FCountLabel);

  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  FTimer->setInterval(1);
  connect(FTimer, &QTimer::timeout, this, [this] {
    bool go = false;
    RunGuarded([this, &go] {
      try {
        go = Prepare();
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception& error) {
        // A document that cannot be made (a full disk, with the system's
        // reason) is told under a caption of its own.
        ShowErrorMessage(ShowFailedCaption, error.what(), 0);
      }
    });
    if (!go) close();
  });
}

void TPrintViewForm::Setup(TDataSet& source, const std::string& key, const std::string& title, TDetailEditRoutine edit,
                           int flags, int mode, const std::string& target) {
  auto* crosstab = dynamic_cast<TCrosstab*>(&source);
  auto* filter = dynamic_cast<TFilterTable*>(&source);
  auto* table = dynamic_cast<TTable*>(&source);
  std::string tableName = table ? table->TableName() : std::string();
  if (crosstab && crosstab->SourceDataSet()) tableName = crosstab->SourceDataSet()->TableName();
  FTableName = tableName;
  FIsLog = SameText(tableName, tblLog);
  FIsRules = SameText(tableName, tblRules);
  FIsCrosstab = crosstab != nullptr;
  FIsFilterTable = filter != nullptr && !FIsCrosstab;
  FMode = mode;
  FPrintView = (flags & dfPrintView) != 0;
  FPlacementSection = FPrintView ? "PrintView" : "InfoView";
  FKey = key;
  FTitle = title;
  FTarget = target;
  FEdit = std::move(edit);
  setWindowTitle(Q(title + " - Detail"));
  if (flags & dfInfoIcon) setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
  FPrintDetail.SetTemplateDir(PrintTemplateDir);
  FPrintDetail.PrintAll = key.empty();
  FEditAction->setVisible(static_cast<bool>(FEdit));

  // The template of the mode.
  switch (mode) {
    case dmMail:
      FTemplateName = target.empty() ? TemplateInfo.MailTemplate : target;
      break;
    case dmNotify:
      FTemplateName = target.empty() ? TemplateInfo.NotifyTemplate : target;
      break;
    case dmSave:
      if (target.empty()) {
        FTemplateName = TemplateInfo.PrintTemplate;
      } else {
        // The file is of the kind its name says: any other name is RTF.
        FSaveKind = TemplateKindOfFile(target);
        if (FSaveKind < 0) FSaveKind = tkRTF;
        FTemplateName = FSaveKind == tkText   ? TemplateInfo.TextTemplate
                        : FSaveKind == tkHTML ? TemplateInfo.HTMLTemplate
                                              : TemplateInfo.RTFTemplate;
      }
      break;
    default:
      FTemplateName = TemplateInfo.PrintTemplate;
  }

  // The report dataset.
  if (crosstab) {
    FCrosstab = std::make_unique<TCrosstab>();
    if (!FCrosstab->CopyFrom(*crosstab)) throw std::runtime_error(FCrosstab->LastError());
    FReport = FCrosstab.get();
  } else {
    FTable1->AssignTable(source);
    FReport = FTable1.get();
    if (!key.empty()) {
      // One record: the whole table, found by its key.
      FTable1->FilterList().Clear();
      FTable1->Translations().Clear();
      FTable1->Sorts().Clear();
      FTable1->SetRangeLines(nullptr);
      FTable1->SetRangeActive(false);
      FTable1->SetSortOrFilter(false);
      FTable1->SetIndexName({});
    }
  }
  // The fields the source shows: a filtered table not yet open (a copy made
  // for this run) has only its calculated fields so far, and shows what the
  // attributes it opens with say.
  if (filter && !FIsCrosstab && !filter->Active()) {
    for (const TFieldAttributes& attributes : filter->FieldAttributes())
      if (attributes.Visible) FVisibleFields.push_back(attributes.Name);
  } else {
    for (int i = 0; i < source.FieldCount(); ++i)
      if (source.Fields(i).Visible()) FVisibleFields.push_back(source.Fields(i).FieldName());
  }

  // The work-request services: the open hook, the detail queries and the
  // lookup finder.
  TDatabase* database = table ? table->Database() : nullptr;
  if (!database && crosstab && crosstab->SourceDataSet()) database = crosstab->SourceDataSet()->Database();
  FServices = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FServices->LookupCache = ClientHost().LookupCache();
  FServices->CalcAlways = true;
  FServicesEntry.Set(this, FServices.get());
  SetTableWindow(*FTable1, this);
  if (FIsLog) {
    FServices->Rules = ClientHost().TableRules(source);
    FQueries = std::make_unique<TMyAppUtils::TIDQueries>(TMyAppUtils::NewIDQuery(FServices.get()));
  }
  if (!crosstab) FTable1->BeforeOpen.Add([this](TDataSet& dataSet) { FServices->PrepareDataSet(dataSet); });
  if (!crosstab && mode == dmShow) {
    // The status bar follows the reading of the report's table.
    FTable1->OnPercentStart.Add(
        [this](TFilterTable& table) { FMessageLabel->setText(Q("Reading... " + std::to_string(table.ScanTotal()))); });
    FTable1->OnPercentChange.Add([this](TFilterTable& table) {
      FMessageLabel->setText(
          Q("Reading... " + std::to_string(table.ScanCount()) + " / " + std::to_string(table.ScanTotal())));
    });
    FTable1->OnPercentStop.Add([this](TFilterTable& table) {
      FMessageLabel->clear();
      FCountLabel->setText(Q(std::to_string(table.RecNum()) + " Record(s)"));
    });
  }
  FPrintDetail.OnFindLookupCache = [this](TDataSet& dataSet, const std::string& field) {
    return FServices->LookupCacheForField(dataSet, field);
  };
  FRichEdit->show();
  FHTMLViewer->hide();
  FPrintDetail.MainTable = FReport;

  // Shown, mailed and saved documents of other tables than Log use the
  // table template or the built-in layout.
  if (mode == dmShow || mode == dmMail || mode == dmSave) ApplyTableTemplateRule();
  FTemplatePanel->setVisible(FPrintView);
  if (QAction* panel = findChild<QAction*>("TemplatePanelAction")) panel->setVisible(FPrintView);
}

void TPrintViewForm::ApplyTableTemplateRule() {
  // A save as text or RTF of another table than Log is written in the
  // built-in layout of its kind: the table template is a page.
  if (FSaveKind >= 0 && FSaveKind != tkHTML && !FIsLog) {
    FTemplateName.clear();
    FPrintView = false;
    return;
  }
  if (FIsRules || FIsCrosstab || (FPrintView && !FIsLog)) {
    FTemplateName = ServerDir + "/" + TableTemplateFileName;
    FTableTemplate = true;
    FPrintView = false;
  } else if (!FIsLog) {
    FTemplateName.clear();
  }
}

namespace {

// The table templates told missing in this run: each is told once.
std::set<std::string>& ToldMissingTemplates() {
  static std::set<std::string> told;
  return told;
}

}   // namespace

void TPrintViewForm::UseTableTemplate() {
  FPrintDetail.TemplateFile = FTemplateName;
  FPrintDetail.TemplateText.clear();
  QFile file(Q(FTemplateName));
  if (file.open(QIODevice::ReadOnly)) return;
  // A server folder installed before the install wrote the table template:
  // the built-in one takes its place, and the person is told once what is
  // missing and how to have it.
  const std::string reason = S(file.errorString());
  FPrintDetail.TemplateText = InstalledTemplateText(TableTemplateFileName);
  WriteTrace("TemplateFile:", FTemplateName + " cannot be read (" + reason + "): the built-in table template is used");
  if (!ToldMissingTemplates().insert(FTemplateName).second) return;
  ShowMsgBox("Table Template Missing",
             "The table template " + FTemplateName + " cannot be read: " + reason +
                 ".\r\rThe built-in table layout is used in its place. To use a table template of your own, put a "
                 "file named " +
                 TableTemplateFileName + " in the server folder " + ServerDir + ".",
             mtInformation, 0, mbOK);
}

void TPrintViewForm::SelectSaveTemplate() {
  // The template of the file's kind as the template folder holds it: the
  // one configured for the kind, else the default of the kind.
  const std::string kindDefault = FSaveKind == tkText   ? "Default.txt"
                                  : FSaveKind == tkHTML ? "Default.htm"
                                                        : "Default.rtf";
  for (const std::string& wanted : {FTemplateName, kindDefault})
    for (const std::string& name : FPrintDetail.TemplateNames)
      if (SameText(name, wanted) && TemplateKindOfFile(name) == FSaveKind) {
        FTemplateName = name;
        FPrintDetail.TemplateFile = FPrintDetail.TemplateDir() + name;
        return;
      }
  // None: the built-in layout of the kind (a page of the records as a
  // table for HTML).
  WriteTrace("TemplateFile:", "No template of the kind of " + FTarget + " in " + FPrintDetail.TemplateDir() +
                                  ": the built-in layout is used");
  if (FSaveKind == tkHTML) {
    FTemplateName = ServerDir + "/" + TableTemplateFileName;
    FTableTemplate = true;
    FPrintView = false;
    UseTableTemplate();
    return;
  }
  FPrintDetail.TemplateFile.clear();
  FPrintDetail.BuiltInKind = FSaveKind == tkText ? tkText : tkRTF;
}

std::string TPrintViewForm::KindDefaultTemplate(const std::string& name) const {
  const std::string ext = Extension(name);
  if (ext == "txt") return "Default.txt";
  if (ext == "rtf") return "Default.rtf";
  return "Default.htm";
}

TDataSet* TPrintViewForm::FindTable(const std::string& tableName) {
  if (!FQueries) return nullptr;
  if (SameText(tableName, tblLogAtt)) return FQueries->Attachments.get();
  if (SameText(tableName, tblLogCmt)) return FQueries->Notes.get();
  if (SameText(tableName, tblLogRel)) return FQueries->Relations.get();
  return nullptr;
}

void TPrintViewForm::showEvent(QShowEvent* event) {
  TVeskForm::showEvent(event);
  if (FPrepared) return;
  FPrepared = true;
  resize(FPrintView ? std::max(450, FTemplatePanel->geometry().right() + 10) : 450, 480);
  RestoreFormPlacement(this, RegIni, FPlacementSection, true);
  FCountLabel->clear();
  FTimer->start();
}

void TPrintViewForm::closeEvent(QCloseEvent* event) {
  FTimer->stop();
  if (FPrepared) SaveFormPlacement(this, RegIni, FPlacementSection, true);
  TVeskForm::closeEvent(event);
}

bool TPrintViewForm::Prepare() {
  FTimer->stop();
  if (!FReport->Active()) {
    if (!OpenTable(*FReport)) return false;
  }
  if (FIsLog) {
    if (TField* priority = FReport->FindField(fldPriority)) priority->SetAlignment(taCenter);
  } else if (!FIsCrosstab) {
    if (TRuleControl* rules = ClientHost().RuleControl()) rules->GetRules(*FTable1).BindToForm(*FTable1, nullptr);
  }
  if (!FVisibleFields.empty() && !FIsCrosstab) {
    TStringList columns;
    for (const std::string& name : FVisibleFields) columns.Add(name);
    ApplyColumnList(columns, *FReport, FReport->Fields(0).FieldName());
  }
  const bool sharedLookups = SameText(FTableName, tblLookups);
  if (sharedLookups && FReport->FieldCount() > 0) {
    FReport->Fields(0).SetTag(FReport->Fields(0).Tag() | 0x8000);
    FReport->Fields(0).SetVisible(false);
  }
  const int keyIndex = sharedLookups && FReport->FieldCount() > 1 ? 1 : 0;
  if (FPrintDetail.PrintAll) {
    const int count = ReportRecordCount(*FReport);
    if (count > LargeReportRecords &&
        ShowMsgBox("Large Report",
                   "You have selected " + std::to_string(count) + " Records.\r\rDo you wish to continue?",
                   mtConfirmation, 0, mbYes | mbNo) != mrYes)
      return false;
    const std::string label = FReport->FieldCount() > keyIndex ? FReport->Fields(keyIndex).DisplayLabel() : "";
    FPrintDetail.Title = "All " + label + " Detail";
    FCountLabel->setText(Q(std::to_string(count) + " Record(s)"));
  } else {
    FPrintDetail.Title = FTitle;
    bool found = false;
    if (FTable1 && FReport == FTable1.get() && FReport->FieldCount() > keyIndex) {
      TField& keyField = FReport->Fields(keyIndex);
      TValue value(FKey);
      if (keyField.DataType() == ftInteger || keyField.DataType() == ftSmallint || keyField.DataType() == ftAutoInc) {
        try {
          value = TValue(int64_t(std::stoll(FKey)));
        } catch (...) {
          value = TValue();
        }
      }
      // A lookup table kept in Lookups: the value among its own rows only,
      // as another table there may hold the same value.
      const std::string& lookupTable = FTable1->TableCacheName();
      if (!value.IsNull())
        found = FTable1->SharesLookupTable() && FTable1->FindField(fldTable)
                    ? FTable1->Locate(fldTable + ";" + keyField.FieldName(),
                                      {TValue(lookupTable), value}, loCaseInsensitive)
                    : FTable1->Locate(keyField.FieldName(), {value}, loCaseInsensitive);
      if (!found)
        if (TVeskLookupCache* cache = ClientHost().LookupCache())
          if (TVeskTableCache* table = cache->FindCache(lookupTable.empty() ? FTableName : lookupTable))
            found = FindLookupValue(*FTable1, *table, FKey);
    }
    if (!found) {
      ShowMsgBox("Not Found", "Cannot access record: " + FKey, mtError, 0, mbOK);
      return false;
    }
  }
  if (!SelectTemplate()) return false;
  return GenerateAndDisplay();
}

bool TPrintViewForm::SelectTemplate() {
  FPrintDetail.TemplateText.clear();
  FPrintDetail.BuiltInKind = FSaveKind == tkText ? tkText : tkRTF;
  if (FTableTemplate) {
    UseTableTemplate();
  } else if (FSaveKind >= 0 && FIsLog) {
    SelectSaveTemplate();
  } else if (FPrintView) {
    const TStringList& names = FPrintDetail.TemplateNames;
    if (names.Empty()) {
      ShowMsgBox("Not Found",
                 "Cannot find any print templates in the template directory:\r" + FPrintDetail.TemplateDir(), mtError,
                 0, mbOK);
      return false;
    }
    int index = -1;
    for (const std::string& wanted : {FTemplateName, KindDefaultTemplate(FTemplateName)}) {
      for (int i = 0; i < names.Count() && index < 0; ++i)
        if (SameText(names[i], wanted)) index = i;
      if (index >= 0) break;
    }
    // Neither the configured template nor the default of its kind: the
    // first template of the folder.
    if (index < 0) index = 0;
    FFillingTemplates = true;
    FTemplateList->clear();
    for (const std::string& name : names) FTemplateList->addItem(Q(name));
    FTemplateList->setCurrentIndex(index);
    FFillingTemplates = false;
    FTemplateName = names[index];
    FPrintDetail.TemplateFile = FPrintDetail.TemplateDir() + names[index];
  } else {
    FPrintDetail.TemplateFile.clear();
  }
  WriteTrace("TemplateFile:", FPrintDetail.TemplateFile);
  return true;
}

void TPrintViewForm::ChooseTemplate(int index) {
  if (index < 0 || index >= FPrintDetail.TemplateNames.Count()) return;
  FTemplateName = FPrintDetail.TemplateNames[index];
  FPrintDetail.TemplateFile = FPrintDetail.TemplateDir() + FTemplateName;
  if (isVisible()) GenerateAndDisplay();
}

bool TPrintViewForm::GenerateAndDisplay() {
  if (FPrintDetail.Busy()) return false;
  THourglass hourglass;
  ShowWorking(*this, true);
  struct TDone {
    TPrintViewForm* Form;
    ~TDone() { ShowWorking(*Form, false); }
  } done{this};
  if (FIsLog) {
    if (TFilterTable* shared = ClientHost().TabLog())
      if (shared->FieldCount() > 0) CopyFieldLayout(*FReport, *shared, false);
  }
  FPrintDetail.TableTitle = FIsFilterTable || FIsCrosstab ? static_cast<TFilterTable*>(FReport)->TitleLines().Text()
                                                          : windowTitle().toStdString();
  if (FPrintDetail.TableTitle.empty()) FPrintDetail.TableTitle = windowTitle().toStdString();
  const bool html = Extension(FPrintDetail.TemplateFile).rfind("htm", 0) == 0;
  FPrintDetail.Options = 0;
  FPrintDetail.MinColWidth = 0;
  if (html && FPrintDetail.PrintAll) {
    FPrintDetail.Options = tpoWriteTable | tpoCellBorder | tpoLinktoDetail | tpoLinkToList;
    if (FIsCrosstab || FTableTemplate) {
      FPrintDetail.Options |= tpoNoDetail;
      FPrintDetail.MinColWidth = 3 * QFontMetrics(QFont("Arial", 10)).horizontalAdvance('X');
    }
  }

  // A shown or mailed report of every record goes to a file (a shown one is
  // then read a page at a time, a mailed one is sent from it): memory stays
  // the same whatever the number of records. Every record of a report is
  // made with progress and Cancel.
  const bool mailing = FMode == dmMail || FMode == dmNotify;
  const bool paged = (FMode == dmShow || mailing) && FPrintDetail.PrintAll;
  // A save to a named file is written straight into its hidden file beside
  // it, which takes the name once whole (SaveToFile): the first write that
  // fails stops the generation there.
  FSavePart.reset();
  if (FMode == dmSave && !FTarget.empty()) FSavePart = std::make_unique<TPartFile>(FTarget);
  const std::string file = paged ? NewDocumentFile() : std::string();
  FPrintDetail.OutputFile = file;
  FPrintDetail.OutputWriter = FSavePart ? &FSavePart->Writer() : nullptr;
  int records = 0;
  int count = 0;
  FCancelGeneration = false;
  TProgressPace pace;
  if (FPrintDetail.PrintAll) {
    count = ReportRecordCount(*FReport);
    FProgress = new TProgressForm(nullptr);
    FProgress->StartProgress("Building Document...", &FCancelGeneration, count);
    // The window is made wide enough for the count at its widest.
    FProgress->SetText(BuildingText(count, count));
    FProgress->SetText(BuildingText(0, count));
    if (mailing) FProgress->SetNote(MailCancelNote);
    if (OnGenerated) OnGenerated(0);
  }
  FPrintDetail.OnPercentChange = [this, &records, &pace, count](TDataSet&) {
    ++records;
    if (FProgress) {
      FProgress->SetProgress(records);
      pace.Step(*FProgress, records, [&records, count] { return BuildingText(records, count); });
    }
    if (OnGenerated) OnGenerated(records);
    if (FCancelGeneration) throw EGenerationCancelled();
  };
  struct TProgressEnd {
    TPrintViewForm* Form;
    ~TProgressEnd() {
      Form->FPrintDetail.OnPercentChange = nullptr;
      if (Form->FProgress) {
        Form->FProgress->StopProgress();
        delete Form->FProgress;
        Form->FProgress = nullptr;
      }
    }
  } progressEnd{this};
  auto dropFile = [&] {
    FPrintDetail.OutputFile.clear();
    FPrintDetail.OutputWriter = nullptr;
    FSavePart.reset();
    std::error_code ignored;
    if (!file.empty()) std::filesystem::remove(file, ignored);
  };
  try {
    FPrintDetail.Execute();
  } catch (const EGenerationCancelled&) {
    dropFile();
    FMessageLabel->setText("Cancelled");
    return false;
  } catch (...) {
    dropFile();
    throw;
  }
  FPrintDetail.OutputFile.clear();
  FPrintDetail.OutputWriter = nullptr;
  if (FPrintDetail.PrintAll) FCountLabel->setText(Q(std::to_string(ReportRecordCount(*FReport)) + " Record(s)"));
  if (FMode == dmSave) return true;
  if (mailing) {
    // Nothing is shown: the mail takes the document from its file, or from
    // the lines of one record.
    if (paged) {
      FDocumentFile = file;
      FDocumentParts = FPrintDetail.Parts();
      FPageStarts = FDocumentParts.PageStarts(PageRecords, PageBytes);
    }
    return true;
  }
  if (paged) {
    if (!FDocumentFile.empty() && FDocumentFile != file) {
      std::error_code ignored;
      std::filesystem::remove(FDocumentFile, ignored);
    }
    FDocumentFile = file;
    FDocumentParts = FPrintDetail.Parts();
    FPageStarts = FDocumentParts.PageStarts(PageRecords, PageBytes);
    ShowPage(0);
  } else {
    FMessageLabel->setText("Loading...");
    ShowDocumentText(FPrintDetail.DocumentText());
    FMessageLabel->clear();
    UpdatePageBar();
  }
  // The document in front of the window that asked for it.
  if (FMode == dmShow && isVisible()) {
    raise();
    activateWindow();
  }
  return true;
}

void TPrintViewForm::ShowDocumentText(const std::string& text) {
  switch (FPrintDetail.TemplateKind()) {
    case tkHTML:
      FHTMLViewer->SetServerRoot(FPrintDetail.TemplateDir());
      if (FMode == dmShow || FMode == dmPrint || FMode == dmClipboard) FHTMLViewer->setHtml(Q(text));
      FHTMLViewer->show();
      FRichEdit->hide();
      break;
    case tkRTF:
      ReadRtf(text, *FRichEdit->document());
      FRichEdit->show();
      FHTMLViewer->hide();
      break;
    default: {
      const QFont font = TextFont(FPrintDetail.TextFont);
      FRichEdit->setFont(font);
      FRichEdit->document()->setDefaultFont(font);
      FRichEdit->setPlainText(Q(text));
      FRichEdit->show();
      FHTMLViewer->hide();
    }
  }
}

void TPrintViewForm::LoadDocument(QTextDocument& document, const std::string& text) const {
  switch (FPrintDetail.TemplateKind()) {
    case tkHTML:
      document.setHtml(Q(text));
      break;
    case tkRTF:
      ReadRtf(text, document);
      break;
    default:
      document.setDefaultFont(TextFont(FPrintDetail.TextFont));
      document.setPlainText(Q(text));
  }
}

std::string TPrintViewForm::NewDocumentFile() {
  if (FPageFolder.empty()) {
    QTemporaryDir fresh(Q(PrivateTempFolder() + "/report-XXXXXX"));
    if (!fresh.isValid()) throw std::runtime_error("No folder for the document: " + fresh.errorString().toStdString());
    fresh.setAutoRemove(false);
    FPageFolder = fresh.path().toStdString();
  }
  const std::string ext = FPrintDetail.TemplateFile.empty() ? "rtf" : Extension(FPrintDetail.TemplateFile);
  return FPageFolder + "/document" + std::to_string(++FDocumentSerial) + "." + (ext.empty() ? "rtf" : ext);
}

void TPrintViewForm::ShowPage(int page) {
  if (!Paged() || FPageStarts.empty()) return;
  page = std::clamp(page, 0, PageCount() - 1);
  const int first = FPageStarts[size_t(page)];
  const int next = PageEnd(page);
  FMessageLabel->setText("Loading...");
  ShowDocumentText(DocumentPage(FDocumentFile, FDocumentParts, first, next - first));
  FPage = page;
  FMessageLabel->clear();
  UpdatePageBar();
}

int TPrintViewForm::PageEnd(int page) const {
  return page + 1 < PageCount() ? FPageStarts[size_t(page + 1)] : FDocumentParts.Count();
}

void TPrintViewForm::UpdatePageBar() {
  const int pages = Paged() ? PageCount() : 0;
  FPageBar->setVisible(pages > 1);
  if (pages <= 1) return;
  const int first = FPageStarts[size_t(FPage)];
  const int next = PageEnd(FPage);
  FPageLabel->setText(QString("Page %1 of %2: records %3 to %4 of %5")
                          .arg(FPage + 1)
                          .arg(pages)
                          .arg(first + 1)
                          .arg(next)
                          .arg(FDocumentParts.Count()));
  FFirstPage->setEnabled(FPage > 0);
  FPriorPage->setEnabled(FPage > 0);
  FNextPage->setEnabled(FPage + 1 < pages);
  FLastPage->setEnabled(FPage + 1 < pages);
}

QWidget* TPrintViewForm::Viewer() const {
  return FHTMLViewer->isHidden() ? static_cast<QWidget*>(FRichEdit) : static_cast<QWidget*>(FHTMLViewer);
}

void TPrintViewForm::Refresh() {
  if (FReport && FReport->Active()) FReport->Refresh();
  GenerateAndDisplay();
}

void TPrintViewForm::EditRecord() {
  if (FEdit && FReport) FEdit(*FReport, FViewCache);
}

void TPrintViewForm::PrinterSetup() {
  bool portrait = KestroPrinter().pageLayout().orientation() == QPageLayout::Portrait;
  DialogService().PrinterSetup(portrait, 0);
}

bool TPrintViewForm::Print() {
  const bool html = FPrintDetail.TemplateKind() == tkHTML;
  if (html && FHTMLViewer->isHidden()) return false;
  TPrintJob print(FTitle);
  if (!print.Choose()) return false;
  const bool printed = PrintPages(print);
  if (printed && FPrintDetail.PrintAll) ShowMsgBox("Report Printed", "Report Printed", mtInformation, 0, mbOK);
  return printed;
}

bool TPrintViewForm::PrintPages(TPrintJob& print) {
  const bool html = FPrintDetail.TemplateKind() == tkHTML;
  QPagedPaintDevice& printer = *print.Device();
  if (QPrinter* device = print.Printer()) device->setDocName(windowTitle());
  printer.setPageMargins(QMarginsF(0.75, 0.75, 0.75, 0.75), QPageLayout::Inch);
  // The parts of the document: each page of records of a paged one, else
  // the document shown.
  const int parts = Paged() ? std::max(1, PageCount()) : 1;
  const int records = Paged() ? std::max(1, FDocumentParts.Count()) : 1;
  setEnabled(false);
  struct TEnable {
    TPrintViewForm* Form;
    ~TEnable() { Form->setEnabled(true); }
  } enable{this};
  bool printed = false;
  try {
    QPainter painter;
    if (!painter.begin(&printer)) throw std::runtime_error("The printer cannot be opened.");
    const QSizeF body = printer.pageLayout().paintRectPixels(print.Resolution()).size();
    print.Start(0, PrintProgressAfterMs);
    FPrintProgress = &print.Progress();
    int sheet = 0;
    for (int part = 0; part < parts && !print.Cancelled(); ++part) {
      // Laid out for the printer alone: the viewer keeps the page it shows.
      QTextDocument document(html ? static_cast<QObject*>(FHTMLViewer) : FRichEdit);
      if (Paged()) {
        const int first = FPageStarts[size_t(part)];
        LoadDocument(document, DocumentPage(FDocumentFile, FDocumentParts, first, PageEnd(part) - first));
      } else {
        LoadDocument(document, FPrintDetail.DocumentText());
      }
      document.documentLayout()->setPaintDevice(&printer);
      document.setPageSize(body);
      const int sheets = document.pageCount();
      // The sheets to come, worked out from the records printed so far.
      const int done = Paged() ? PageEnd(part) : records;
      const bool estimate = done < records;
      const int total = estimate ? int((int64_t(sheet + sheets) * records + done - 1) / done) : sheet + sheets;
      for (int at = 0; at < sheets && !print.Cancelled(); ++at) {
        if (sheet > 0) printer.newPage();
        painter.save();
        painter.translate(0, -at * body.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, at * body.height(), body.width(), body.height());
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        ++sheet;
        print.PageDone(sheet, std::max(total, sheet), estimate);
        if (PrintPageHook) PrintPageHook(*this, sheet);
      }
    }
    if (print.Cancelled() && print.Printer()) print.Printer()->abort();
    print.End(painter);
    printed = !print.Cancelled();
    FPrintProgress = nullptr;
    print.Finish(printed);
  } catch (...) {
    FPrintProgress = nullptr;
    print.Finish(false);
    throw;
  }
  return printed;
}

namespace {

// The kinds a document is saved as, in the save dialog's order: the
// window's print filters (text, RTF, HTML: the template kinds by number),
// then PDF.
constexpr const char* SaveExtensions[] = {".txt", ".rtf", ".htm", ".pdf"};
constexpr const char* PdfFilter = "PDF Files (*.pdf)";
int SaveKindOfEntry(int entry) { return entry < 3 ? entry : -1; }

// The kind a file's name says: a template kind, -1 for PDF, -2 for none.
int KindOfName(const std::string& fileName) {
  if (SameText(QFileInfo(Q(fileName)).suffix().toStdString(), "pdf")) return -1;
  const int kind = TemplateKindOfFile(fileName);
  return kind >= 0 ? kind : -2;
}

}   // namespace

bool TPrintViewForm::SaveToFile(const std::string& fileName) {
  std::string target = fileName;
  const std::string ext = FPrintDetail.TemplateExt().empty() ? "rtf" : FPrintDetail.TemplateExt();
  const int shown = FPrintDetail.TemplateKind();
  int kind = shown;
  if (target.empty()) {
    TFileDialogRequest request;
    request.Caption = "Save File";
    request.FileName = SafeFileName(FTitle) + "." + ext;
    // Every kind the document can be saved as; the shown one first chosen.
    const TStringList& filters = FPrintDetail.PrintFilters();
    for (int i = 0; i < int(std::size(SaveExtensions)); ++i) {
      request.Filter += std::string(i ? ";;" : "") + (i < 3 && i < filters.Count() ? QtFilter(filters[i]) : PdfFilter);
      request.Extensions.push_back(SaveExtensions[i]);
      if (SaveKindOfEntry(i) == shown) request.FilterIndex = i;
    }
    // The dialog gives the name the extension before it asks about
    // replacing a file.
    const std::optional<TSaveFileChoice> chosen = DialogService().SaveFile(request);
    if (!chosen) return false;
    target = chosen->Path;
    const int entry = std::clamp(chosen->FilterIndex, 0, int(std::size(SaveExtensions)) - 1);
    if (QFileInfo(Q(target)).suffix().isEmpty()) target += SaveExtensions[entry];   // a dialog without a filter
    // The file is of the kind its name says; a name that says none is of
    // the kind chosen in the dialog.
    kind = KindOfName(target);
    if (kind == -2) kind = SaveKindOfEntry(entry);
  }
  if (kind == -1) {
    // A PDF of the document as it prints.
    TPrintJob print(FTitle);
    print.ToFile(target);
    return PrintPages(print);
  }
  if (kind != shown && !(FSavePart && target == FSavePart->Path())) {
    // Another kind: the document made anew with the template of that kind
    // (as a save to a named file makes it), never the shown one's bytes
    // under another name.
    if (!FReport) throw std::runtime_error("The document cannot be made again.");
    WriteTrace("Detail View", "Saved as " + target + ": made with the template of its kind");
    ::RunDetailView(*FReport, {}, FKey, FTitle, nullptr, FPrintView ? dfPrintView : 0, dmSave, target);
    return true;
  }
  // A save to the window's target was written into its hidden file as it
  // was made: its bytes go on the disk and it takes the name.
  if (FSavePart && target == FSavePart->Path()) {
    const std::unique_ptr<TPartFile> part = std::move(FSavePart);
    part->Commit();
    return true;
  }
  // Written beside the target under a hidden name, which the file takes when
  // whole and on the disk: a failed save leaves the old file as it was. The
  // first write that fails says so with the system's reason.
  TPartFile part(target);
  if (Paged()) {
    // The document's file as it is, whatever its size, a piece at a time.
    std::ifstream in(FDocumentFile, std::ios::binary);
    if (!in) throw std::runtime_error("The document " + FDocumentFile + " cannot be read.");
    std::vector<char> buffer(1 << 16);
    while (in) {
      in.read(buffer.data(), std::streamsize(buffer.size()));
      if (in.gcount() > 0) part.Write(buffer.data(), size_t(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("The document " + FDocumentFile + " cannot be read.");
  } else {
    part.Write(FPrintDetail.DocumentText());
  }
  part.Commit();
  return true;
}

std::string TPrintViewForm::WholeDocument() const {
  if (!Paged()) return FPrintDetail.DocumentText();
  TDocumentParts whole;
  whole.Pageable = false;
  whole.Size = FDocumentParts.Size;
  return DocumentPage(FDocumentFile, whole, 0, 0);
}

TStringList TPrintViewForm::DocumentLines(bool stripImages) const {
  TStringList lines;
  if (Paged()) {
    std::string text = WholeDocument();
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    lines.SetText(text);
  } else {
    lines = FPrintDetail.Lines;
  }
  if (!stripImages) return lines;
  TStringList stripped;
  StripLocalImages(lines, stripped);
  return stripped;
}

std::string TPrintViewForm::MailBaseName() const {
  std::string base;
  if (!FPrintDetail.PrintAll)
    base = FIsLog ? "Req" + FKey : FKey;
  else if (FIsLog)
    base = "ReqList";
  else {
    base = LowerCase(FTableName);
    if (!base.empty()) base[0] = char(std::toupper(static_cast<unsigned char>(base[0])));
  }
  // The whole name is kept: the file lies in a fresh folder of its own.
  return SafeFileName(base);
}

std::string TPrintViewForm::FreshDocumentPath(const std::string& baseName) {
  std::string folder;
  try {
    folder = PrivateTempFolder();
  } catch (const std::exception& error) {
    WriteTrace("Detail View", std::string("No private folder: ") + error.what());
    return {};
  }
  QTemporaryDir fresh(Q(folder + "/detail-XXXXXX"));
  if (!fresh.isValid()) return {};
  fresh.setAutoRemove(false);
  if (!FDocumentFolder.empty() && !FKeepDocumentFolder) QDir(Q(FDocumentFolder)).removeRecursively();
  FDocumentFolder = fresh.path().toStdString();
  const std::string ext = FPrintDetail.TemplateExt().empty() ? "rtf" : FPrintDetail.TemplateExt();
  return FDocumentFolder + "/" + SafeFileName(baseName) + "." + ext;
}

std::string TPrintViewForm::WriteDocumentFile(const std::string& baseName, const TStringList& lines) {
  const std::string file = FreshDocumentPath(baseName);
  if (file.empty()) return {};
  std::unique_ptr<TFileWriter> out;
  try {
    out = std::make_unique<TFileWriter>(file);
  } catch (const EFileWriteError&) {
    return {};   // a name the folder cannot take: the caller tries another
  }
  // A write that fails (a full disk) is told with its reason, the file gone.
  try {
    bool first = true;
    for (const std::string& line : lines) {
      if (!first) out->Write("\r\n", 2);
      out->Write(line);
      first = false;
    }
    out->Close(false);
  } catch (...) {
    out.reset();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    throw;
  }
  return file;
}

bool TPrintViewForm::WriteMailDocument(const std::string& file, bool strip, TStringList* images) {
  // Nothing to take out: the mail's file is a second name of the document's.
  std::error_code linkError;
  bool linked = false;
  if (!strip) {
    std::filesystem::create_hard_link(FDocumentFile, file, linkError);
    linked = !linkError;
  }
  if (linked && !images) return true;
  bool cancel = false;
  TProgressForm progress(nullptr);
  progress.StartProgress("Preparing Mail...", &cancel, 1000);
  // The records read of all (the document's parts tell where each begins),
  // or its kilobytes where it has no records.
  const std::vector<int64_t>& starts =
      !FDocumentParts.Records.Starts.empty() ? FDocumentParts.Records.Starts : FDocumentParts.Rows.Starts;
  const int records = FDocumentParts.Count();
  const auto text = [&starts, records](int64_t done, int64_t total) {
    if (records > 0) {
      const int read = int(std::upper_bound(starts.begin(), starts.end(), done - 1) - starts.begin());
      return PreparingText(std::min(read, records), records, "records");
    }
    return PreparingText((done + 1023) / 1024, (total + 1023) / 1024, "KB");
  };
  // Wide enough for the count at its widest.
  const int64_t size = FDocumentParts.Size > 0 ? FDocumentParts.Size : 0;
  progress.SetText(text(size, size));
  progress.SetText(text(0, size));
  progress.SetNote(MailCancelNote);
  TProgressPace pace;
  try {
    FilterDocumentImages(FDocumentFile, linked ? std::string() : file, strip, images, FPrintDetail.TemplateDir(),
                         [&](int64_t done, int64_t total) {
                           const int position = total > 0 ? int(done * 1000 / total) : 1000;
                           progress.SetProgress(position);
                           pace.Step(progress, position, [&] { return text(done, total); });
                           if (OnPreparingMail) OnPreparingMail(progress);
                           if (cancel) throw EGenerationCancelled();
                         });
  } catch (const EGenerationCancelled&) {
    progress.StopProgress();
    return false;
  }
  progress.StopProgress();
  return true;
}

void TPrintViewForm::Mail() {
  const bool notify = FMode == dmNotify;
  const int mailType = !MailInfo ? mtDisabled : notify ? MailInfo->NotifyType() : MailInfo->MailType();
  const bool attach = notify ? TemplateInfo.NotifyAttach : TemplateInfo.MailAttach;
  const bool pictures = notify ? false : TemplateInfo.MailImages;
  const bool html = FPrintDetail.TemplateKind() == tkHTML;
  const std::string body = attach && html ? " " : "";
  // A mail that cannot go is told before its files are written.
  if (!MailSenderReady(mailType, notify)) throw EMailError("The mail has no sender.");
  TStringList attachments;
  TStringList images;
  TStringList* listed = pictures && html ? &images : nullptr;
  std::string file;
  // The mail's files and the sending alike: a failure (a document that
  // cannot be written, with the system's reason, or the server's answer) is
  // told in "Mail Not Sent".
  try {
    if (Paged()) {
      // The document of every record, streamed from its file: read once for
      // its pictures, copied without them, or mailed as it is.
      file = FreshDocumentPath(MailBaseName());
      if (file.empty()) file = FreshDocumentPath(FTableName);
      if (file.empty()) throw std::runtime_error("Cannot write the mail document");
      if (!WriteMailDocument(file, !pictures, listed)) {
        if (!FDocumentFolder.empty()) QDir(Q(FDocumentFolder)).removeRecursively();
        FDocumentFolder.clear();
        FMessageLabel->setText("Cancelled");
        return;
      }
    } else {
      // The document once: with pictures it is also the text their names are
      // taken from.
      const TStringList lines = DocumentLines(!pictures);
      file = WriteDocumentFile(MailBaseName(), lines);
      if (file.empty()) file = WriteDocumentFile(FTableName, lines);
      if (file.empty()) throw std::runtime_error("Cannot write the mail document");
      if (listed) {
        // Pictures only from the template folder (ListLocalImages skips and
        // traces the others), each once.
        ListLocalImages(lines, images, FPrintDetail.TemplateDir());
        std::vector<std::string> sorted(images.begin(), images.end());
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        images.Clear();
        for (const std::string& image : sorted) images.Add(image);
      }
    }
    attachments.Add(file);
    for (const std::string& image : images) attachments.Add(image);
    // A subject reads as one line with single blanks, the record caption's
    // "id  title" as "id title".
    std::string to, subject = SubjectText(FTitle);
    if (notify) {
      WriteTrace("Notify", "Send Notification");
      if (TVeskNotify* rule = CurrentNotification()) {
        to = rule->Addresses().Join("; ");
        subject = NotificationSubject(*rule, FTitle);
      }
    }
    if (notify && (mailType == mtSMTP || mailType == mtMAPI)) {
      // A notification goes to the mail queue: the save that made it
      // returns now, no window waits for the mail server, and what becomes
      // of the mail is told in the status bars and the trace as it happens.
      // The mail's files go with it. Without MAPI the mail could never go:
      // that is told at once.
      if (mailType == mtMAPI && !MAPIavail()) throw EMAPIunavailable();
      QueueMailMessage(to, subject, body, attachments, mailType, "Notify", FDocumentFolder);
      FDocumentFolder.clear();
      WriteTrace("Notify", "Notification queued");
      return;
    }
    if (mailType == mtMAPI) {
      TEmail email;
      email.SetShowDialog(!notify);
      TStringList recipients;
      recipients.SetDelimited(to, ';');
      email.SetRecipient(recipients);
      email.SetSubject(subject);
      email.SetText(body);
      email.SetAttachment(attachments);
      const MAPI_ULONG result = email.SendMail();
      if (result != SUCCESS_SUCCESS) throw std::runtime_error("MAPI error " + std::to_string(result));
      WriteTrace("Notify", "Mapi Mail Sent");
    } else if (mailType == mtSMTP) {
      SendMailMessage(to, subject, body, {}, attachments, !notify);
      WriteTrace("Notify", "SMTP Mail Sent");
    } else {
      ShowMsgBox(MailDisabledCaption, MailDisabledText, mtError, 0, mbOK);
    }
  } catch (...) {
    // The box says why: the server's answer, a missing server or sender
    // address, MAPI that is not there.
    std::string reason;
    bool partly = false;
    try {
      throw;
    } catch (const ERecipientsRefused& error) {
      // Raised only after the others got the mail.
      reason = error.what();
      partly = true;
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
    }
    ShowMailNotSent(reason, notify, partly);
    if (!FDocumentFolder.empty()) QDir(Q(FDocumentFolder)).removeRecursively();
    FDocumentFolder.clear();
    throw;
  }
  // The mail has been sent: its files are no longer needed.
  if (!FDocumentFolder.empty()) QDir(Q(FDocumentFolder)).removeRecursively();
  FDocumentFolder.clear();
}

bool TPrintViewForm::SendToApplication() {
  const std::string base = FTarget.empty() ? MailBaseName() : FTarget;
  const std::string file = WriteDocumentFile(base, DocumentLines(false));
  if (file.empty()) throw std::runtime_error("Cannot write the document for the application");
  // The application reads the file after this window has gone.
  FKeepDocumentFolder = true;
  return OpenDocumentHook && OpenDocumentHook(file);
}

void TPrintViewForm::CopyToClipboard() {
  if (QTextEdit* viewer = qobject_cast<QTextEdit*>(Viewer())) {
    viewer->selectAll();
    viewer->copy();
  }
}

void TPrintViewForm::PrintCommand() {
  try {
    Print();
  } catch (const std::exception& error) {
    ShowErrorMessage(PrintFailedCaption, error.what(), 0);
  }
}
void TPrintViewForm::SaveCommand() {
  try {
    SaveToFile();
  } catch (const std::exception& error) {
    ShowErrorMessage(SaveFailedCaption, error.what(), 0);
  }
}
void TPrintViewForm::MailCommand() {
  // Mail has told its failure ("Mail Not Sent").
  try {
    Mail();
  } catch (const std::exception& error) {
    WriteTrace("Notify", std::string("Mail Not Sent: ") + error.what());
  }
}

// ---- RunDetailView ---------------------------------------------------------

namespace {

bool MailTypeEnabled(int mode) {
  const int type = !MailInfo ? mtDisabled : mode == dmNotify ? MailInfo->NotifyType() : MailInfo->MailType();
  if (type == mtMAPI || type == mtSMTP) return true;
  ShowMsgBox(MailDisabledCaption, MailDisabledText, mtError, 0, mbOK);
  return false;
}

}   // namespace

TPrintViewForm* RunDetailView(TDataSet& source, const std::string& /*unused*/, const std::string& key,
                              const std::string& title, TDetailEditRoutine edit, int flags, int mode,
                              const std::string& target) {
  if (source.Active() && ReportRecordCount(source) == 0) {
    ShowMsgBox("Empty Report", "There is no data to report.", mtInformation, 0, mbOK);
    return nullptr;
  }
  if (mode == dmMail || mode == dmNotify) {
    if (!MailTypeEnabled(mode)) return nullptr;
    // The sender first: a mail that cannot go never waits for its document.
    if (!MailSenderReady(mode == dmNotify ? MailInfo->NotifyType() : MailInfo->MailType(), mode == dmNotify))
      return nullptr;
    if (mode == dmNotify) {
      TVeskNotify* rule = CurrentNotification();
      if (!rule || rule->Addresses().Empty()) {
        const std::string name = rule ? rule->MailTo() : std::string();
        ShowMsgBox("Cannot Send Email",
                   "Cannot send an email notification.\r\rNo email address is defined for '" + name + "'", mtError, 0,
                   mbOK);
        return nullptr;
      }
    }
  }
  THourglass hourglass;
  auto form = std::make_unique<TPrintViewForm>();
  form->Setup(source, key, title, std::move(edit), flags, mode, target);
  if (TPrintViewForm::OnCreated) TPrintViewForm::OnCreated(*form);
  if (mode == dmShow) {
    TPrintViewForm* shown = form.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    ShowFormCascaded(shown);
    // In front of the window whose command it answers.
    shown->raise();
    shown->activateWindow();
    return shown;
  }
  if (mode == dmMail) {
    // A mail whose document cannot be made (a full disk, with the system's
    // reason) or that is not sent is told in "Mail Not Sent", the mail's own
    // box, and goes no further: the caller has nothing left to tell.
    try {
      if (!form->Prepare()) return nullptr;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& error) {
      WriteTrace("Notify", std::string("Mail Not Sent: ") + error.what());
      ShowMailNotSent(error.what(), false);
      throw EAbort();
    }
    try {
      form->Mail();
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& error) {
      WriteTrace("Notify", std::string("Mail Not Sent: ") + error.what());
      throw EAbort();
    }
    return nullptr;
  }
  if (!form->Prepare()) return nullptr;
  switch (mode) {
    case dmPrint:
      try {
        form->Print();
      } catch (const std::exception& error) {
        ShowErrorMessage(TPrintViewForm::PrintFailedCaption, error.what(), 0);
      }
      break;
    case dmNotify:
      form->Mail();
      break;
    case dmSave:
      form->SaveToFile(target);
      break;
    case dmApplication:
      form->SendToApplication();
      break;
    case dmClipboard:
      form->CopyToClipboard();
      break;
    default:
      break;
  }
  return nullptr;
}
