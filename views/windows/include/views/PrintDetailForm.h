// The Detail view: the one window that turns records into a document with the
// detail-report generator (TPrintDetail) and shows, prints, mails, saves,
// opens or copies it. Every caller reaches it through RunDetailView, which
// makes the window over a copy of the caller's view (a filtered table, a
// crosstab or a plain table such as a lookup table or Rules), generates in
// one of seven modes and, unless the document is only shown, frees the
// window again.
//
// Modes (TDetailMode):
//   dmShow         the window stays open (cascaded) and generates once shown
//   dmPrint        generate, print: to the program's printer, or, when no
//                  printer is installed, to a PDF file chosen in the save
//                  dialog ("Print to File")
//   dmMail         mail with the user's mail type; through SMTP the mail
//                  composer (TSMTPForm) opens with the document
//   dmNotify       mail the notification being sent (CurrentNotification) to
//                  its addresses with the notification mail type, no dialog
//   dmSave         without a target the save dialog; with one, the file is
//                  written with the default template of its kind
//   dmApplication  write the document to a fresh folder of the private
//                  temporary folder as target + "." + extension and open it
//                  with its application (OpenDocumentHook)
//   dmClipboard    select all and copy from the viewer in use
//
// A shown report of every record is written to a file in a private folder as
// it is made, with a progress window whose Cancel stops it, and shown a page
// of records at a time (at most PageRecords records or PageBytes bytes of
// them; the page bar under the document moves between pages): memory and the
// viewer's work stay the same whatever the number of records. Save copies
// the file, Print prints every page, Mail sends the whole document from the
// file. The window comes to the front once the document shows. A mailed
// report of every record is written to a file the same way and sent from it
// (never whole in memory); the sender is checked before any document is
// made.
//
// Safety: files written for mail and for an application keep their whole
// name in a fresh private folder (never a shared temporary folder, never a
// shortened name), and characters a file name cannot hold become "_". The
// pictures of an HTML document come from the template folder only, both on
// screen and in mail: an absolute source, a ".." part or a link leaving the
// folder is left out and traced ("Detail View"); http pictures are fetched
// with a time-out and a size limit. Every message box and file dialog goes
// through the dialog service.
#pragma once

#include "client/AppUtilsFinder.h"
#include "controls/VeskForm.h"
#include "data/AppUtils.h"
#include "views/PrintDetail.h"
#include "views/PrintJob.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTextBrowser>

#include <atomic>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QPrinter;
class QTextDocument;
class QTextEdit;
class QTimer;
class QWidget;
class TCrosstab;
class TDataSet;
class TFilterTable;
class TMyAppUtils;
class TProgressForm;
class TSpeedBtn;
class TVeskLookupCache;

enum TDetailMode : int {
  dmShow = 0,
  dmPrint = 1,
  dmMail = 2,
  dmNotify = 3,
  dmSave = 4,
  dmApplication = 5,
  dmClipboard = 6,
};

// Flags of RunDetailView.
enum : int {
  dfPrintView = 1,   // template choice shown, placement section "PrintView"
  dfInfoIcon = 2,    // the information icon
};

// The caller's edit routine: the Edit button hands it the report dataset and
// the lookup-table cache of a lookup view (may be null).
using TDetailEditRoutine = std::function<void(TDataSet& report, TVeskLookupCache* cache)>;

// More records than this in one report ask "Large Report" first.
inline constexpr int LargeReportRecords = 200;
// The most records, and bytes of them, one page of a shown report holds.
inline constexpr int PageRecords = 100;
inline constexpr int64_t PageBytes = 1 << 20;

// Opens a file with the application the desktop associates with it; true when
// it was handed over. Replaceable (tests); the default uses QDesktopServices.
extern std::function<bool(const std::string& fileName)> OpenDocumentHook;

// The HTML viewer: pictures come from the template folder or, for http
// sources, over the network; anything else is left empty.
class THTMLViewer : public QTextBrowser {
  Q_OBJECT
 public:
  explicit THTMLViewer(QWidget* parent = nullptr);
  ~THTMLViewer() override;
  // The folder relative picture sources are read from.
  const std::string& ServerRoot() const { return FServerRoot; }
  void SetServerRoot(const std::string& folder) { FServerRoot = folder; }
  // The pictures asked for and what became of them ("source=ok",
  // "source=skipped", "source=failed", and "source=pending" for a picture
  // over http while it comes), for tests and the trace.
  QStringList PictureLog;
  // A picture over http is fetched off the window thread: the document shows
  // at once with a stand-in that says so ("Loading picture..."), replaced by
  // the picture when it comes, or by one that says "Picture not available".
  // Seconds a picture may take (the connection, and a stalled transfer).
  static inline int PictureTimeout = 120;
  // The http pictures still on their way.
  int PicturesPending() const { return int(FPending.size()); }
  // Tests and benches: called on the window thread when a picture came or
  // failed, after the document shows it.
  std::function<void(const QString& source)> OnPictureDone;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  void PictureArrived(const QUrl& name, const QByteArray& data);

  std::string FServerRoot;
  QHash<QString, QImage> FPictures;   // fetched over http, or the failure's stand-in
  QSet<QString> FPending;
  std::shared_ptr<std::atomic<bool>> FCancel;
};

class TPrintViewForm : public TVeskForm {
  Q_OBJECT
 public:
  TPrintViewForm();
  ~TPrintViewForm() override;

  // ---- the window's parts ----
  TPrintDetail& PrintDetail() { return FPrintDetail; }
  THTMLViewer* HTMLViewer() const { return FHTMLViewer; }
  QTextEdit* RichEdit() const { return FRichEdit; }
  QComboBox* TemplateList() const { return FTemplateList; }
  QWidget* TemplatePanel() const { return FTemplatePanel; }
  QAction* MailAction() const { return FMailAction; }
  QLabel* CountPanel() const { return FCountLabel; }
  // The page bar of a shown report of more than one page.
  QWidget* PageBar() const { return FPageBar; }
  QLabel* PageLabel() const { return FPageLabel; }
  // The report dataset: the window's copy of the view, or a crosstab copy.
  TDataSet* ReportDataSet() const { return FReport; }

  // ---- set by RunDetailView ----
  int Mode() const { return FMode; }
  bool PrintView() const { return FPrintView; }
  const std::string& Key() const { return FKey; }
  const std::string& Title() const { return FTitle; }
  const std::string& Target() const { return FTarget; }
  // The template chosen (name only), or the full path of a table template.
  const std::string& TemplateName() const { return FTemplateName; }
  // Takes over the caller's view (see RunDetailView, steps 3 to 10).
  void Setup(TDataSet& source, const std::string& key, const std::string& title, TDetailEditRoutine edit, int flags,
             int mode, const std::string& target);

  // ---- the generation ----
  // Opens the report dataset, asks "Large Report" above 200 records, finds
  // the one record, chooses the template and generates. False when it
  // stopped (the answer No, a record or template not found).
  bool Prepare();
  // Generates again with the current template and shows the document
  // (nothing is shown in save mode). Generator errors pass to the caller.
  // False when the generation was cancelled (the document shown before, if
  // any, stays).
  bool GenerateAndDisplay();

  // ---- the pages of a shown report of every record ----
  // The document lies in a file (DocumentFile) and shows a page at a time.
  // A mailed report of every record lies in a file too, never shown.
  bool Paged() const { return !FDocumentFile.empty(); }
  const std::string& DocumentFile() const { return FDocumentFile; }
  int PageCount() const { return int(FPageStarts.size()); }
  int Page() const { return FPage; }
  // Shows page (from 0; clamped).
  void ShowPage(int page);
  // The progress window of the generation under way (its Cancel stops it),
  // null while none runs.
  TProgressForm* GenerationProgress() const { return FProgress; }
  // Tests and benches: called with 0 when a generation of every record
  // starts (its progress window made), then with the records done after
  // each record; called with each window RunDetailView makes, before it
  // generates.
  std::function<void(int done)> OnGenerated;
  // Tests: called with the window that prepares a document of every record
  // for a mail, each time it hears how far the reading is.
  std::function<void(TProgressForm& progress)> OnPreparingMail;
  static inline std::function<void(TPrintViewForm&)> OnCreated;

  // ---- the commands ----
  // Prints the document (every page of a paged one), with "Printing page n
  // of m" and Cancel, the window disabled meanwhile; a PDF takes its name
  // only when whole. A print of every record ends with "Report Printed".
  // True when it went to the printer or the PDF. A print that fails (a PDF
  // whose disk is full stops at the page after the first write that failed,
  // and leaves no file) raises; the Print command and RunDetailView's print
  // mode tell it in a box of this caption.
  bool Print();
  // The pages of the document through a print job whose device is chosen
  // (a printer, or a PDF file); true when printed whole.
  bool PrintPages(TPrintJob& print);
  static constexpr const char* PrintFailedCaption = "Cannot Print Report";
  // Tests: the progress window is shown after this many milliseconds of a
  // print; called after each printed sheet.
  static inline int PrintProgressAfterMs = 500;
  static inline std::function<void(TPrintViewForm&, int sheet)> PrintPageHook;
  TProgressForm* PrintProgress() const { return FPrintProgress; }
  // Writes the document to a file: the save dialog without a name, which
  // offers HTML, RTF, text and PDF (the shown kind chosen first). The file
  // is of the kind its name says (a name that says none: the kind chosen in
  // the dialog): the shown document when it is of that kind, else the
  // document made anew with the template of that kind (RunDetailView's
  // save to a named file), or a PDF of the document as it prints. The file
  // takes its name when whole and on the disk; the first write that fails
  // raises EFileWriteError (the file and the system's reason), leaving the
  // old file, and no hidden one. The Save command tells it in a box of this
  // caption.
  bool SaveToFile(const std::string& fileName = {});
  static constexpr const char* SaveFailedCaption = "Cannot Save Document";
  // A shown document that cannot be made is told in a box of this caption.
  static constexpr const char* ShowFailedCaption = "Cannot Show Document";
  // Mails the document (modes 2 and 3); raises after "Mail Not Sent". The
  // sender is checked first. A document of every record is mailed from its
  // file (its pictures read, or taken out, a line at a time, with progress
  // and Cancel, which stops the mail silently): memory stays the same
  // whatever the number of records.
  void Mail();
  // Writes the document to a fresh private folder and opens it.
  bool SendToApplication();
  // Selects all and copies from the viewer in use.
  void CopyToClipboard();
  void Refresh();
  void PrinterSetup();
  void EditRecord();
  // The document as it would be written to a file (the picture filter of
  // mails applied when stripImages); a paged one is read from its file.
  TStringList DocumentLines(bool stripImages) const;
  // The whole document as one text.
  std::string WholeDocument() const;
  // The file a mail or the application gets: a fresh private folder, the
  // base name and the template's extension. Empty when no folder could be
  // made.
  std::string WriteDocumentFile(const std::string& baseName, const TStringList& lines);
  // The path of such a file, in a fresh private folder, not yet written;
  // empty when no folder could be made.
  std::string FreshDocumentPath(const std::string& baseName);
  // The base name of a mailed document ("Req" + key for one Log record, ...).
  std::string MailBaseName() const;
  // The folder of the last document file written (removed with the window
  // for mail files).
  const std::string& DocumentFolder() const { return FDocumentFolder; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void PrintCommand();
  void SaveCommand();
  void MailCommand();
  void ChooseTemplate(int index);
  bool SelectTemplate();
  void ApplyTableTemplateRule();
  // The table template of the server folder, or the built-in one (told
  // once) where the folder lacks it.
  void UseTableTemplate();
  // A save to a named file: the template of the file's kind from the
  // template folder, else the built-in layout of that kind.
  void SelectSaveTemplate();
  std::string KindDefaultTemplate(const std::string& name) const;
  TDataSet* FindTable(const std::string& tableName);
  void UpdateCount();
  QWidget* Viewer() const;
  // Loads a text of the last generation's kind into the viewer of its kind.
  void ShowDocumentText(const std::string& text);
  void UpdatePageBar();
  // One past the last record of a page.
  int PageEnd(int page) const;
  // The mailed document of every record at file: a second name of the
  // document's file, or its copy without the local pictures (strip); images
  // gets the local pictures. False when Cancel stopped it.
  bool WriteMailDocument(const std::string& file, bool strip, TStringList* images);
  // A fresh file for a paged document in the window's private folder.
  std::string NewDocumentFile();
  // Loads a text of the last generation's kind into a document (pictures
  // of an HTML document come through the document's parent, the viewer).
  void LoadDocument(QTextDocument& document, const std::string& text) const;

  TPrintDetail FPrintDetail;
  std::unique_ptr<TFilterTable> FTable1;
  std::unique_ptr<TCrosstab> FCrosstab;
  std::unique_ptr<TMyAppUtils> FServices;
  TWindowAppUtils FServicesEntry;   // FServices serve the report's table
  std::unique_ptr<TMyAppUtils::TIDQueries> FQueries;
  TDataSet* FReport = nullptr;
  TVeskLookupCache* FViewCache = nullptr;
  TDetailEditRoutine FEdit;
  std::string FKey, FTitle, FTarget, FTemplateName, FTableName, FDocumentFolder;
  // "PrintView" or "InfoView": where a shown window keeps its placement.
  std::string FPlacementSection = "InfoView";
  std::vector<std::string> FVisibleFields;
  int FMode = dmShow;
  bool FPrintView = false;
  bool FIsLog = false, FIsRules = false, FIsFilterTable = false, FIsCrosstab = false;
  bool FTableTemplate = false;
  // The kind of the file a save with a target writes (tkText, tkRTF,
  // tkHTML), -1 for the other modes; its hidden file beside the target,
  // which the generation writes into and which takes the name when whole.
  int FSaveKind = -1;
  std::unique_ptr<TPartFile> FSavePart;
  bool FKeepDocumentFolder = false;
  bool FPrepared = false;

  THTMLViewer* FHTMLViewer = nullptr;
  QTextEdit* FRichEdit = nullptr;
  QWidget* FToolPanel = nullptr;
  QWidget* FTemplatePanel = nullptr;
  QComboBox* FTemplateList = nullptr;
  QAction* FPrintAction = nullptr;
  QAction* FEditAction = nullptr;
  QAction* FSaveAction = nullptr;
  QAction* FMailAction = nullptr;
  QAction* FRefreshAction = nullptr;
  QAction* FSetupAction = nullptr;
  QLabel* FMessageLabel = nullptr;
  QLabel* FCountLabel = nullptr;
  QTimer* FTimer = nullptr;
  bool FFillingTemplates = false;

  // A paged document: its file, folder and parts, the first record of each
  // page and the page shown; the generation's progress.
  std::string FDocumentFile, FPageFolder;
  TDocumentParts FDocumentParts;
  std::vector<int> FPageStarts;
  int FPage = 0;
  int FDocumentSerial = 0;
  QWidget* FPageBar = nullptr;
  QLabel* FPageLabel = nullptr;
  QAction* FFirstPage = nullptr;
  QAction* FPriorPage = nullptr;
  QAction* FNextPage = nullptr;
  QAction* FLastPage = nullptr;
  TProgressForm* FProgress = nullptr;
  TProgressForm* FPrintProgress = nullptr;
  bool FCancelGeneration = false;
};

// Runs the Detail view over the source (see the unit's comment): the unused
// text, the key of the one record to report (empty: every record), the
// title, the edit routine (none: no Edit button), the flags (dfPrintView,
// dfInfoIcon), the mode and the target. Returns the window in show mode
// (it frees itself when closed), else null. Messages ("Empty Report",
// "Large Report", "Not Found", "Mail Disabled", "Cannot Send Email", "Mail
// Not Sent") go through the dialog service; generator errors pass on.
TPrintViewForm* RunDetailView(TDataSet& source, const std::string& unused, const std::string& key,
                              const std::string& title, TDetailEditRoutine edit, int flags, int mode,
                              const std::string& target);
