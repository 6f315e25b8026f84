// The memo viewer: in step with the memo it was opened from, its caption,
// read-only memos, saving and printing, and each field's own placement and
// font in the per-user settings.
#include "ClientFixture.h"

#include "client/MemoViewer.h"
#include "client/TextMenu.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "engine/Query.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPrinter>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Answers the font dialog with a chosen font.
class TFontService : public TNullDialogService {
 public:
  // Holds the choice that the next call returns. ChooseFont overwrites the caller's font with it
  // and returns true, as if the dialog had been confirmed, so a test sets it before each
  // ChooseFont.
  TFontChoice Answer;
  bool ChooseFont(const std::string&, TFontChoice& font) override {
    font = Answer;
    return true;
  }
};

// Each test starts on record 1 of the request table, with two memos bound to different fields of
// that record through one data source. The window holding them stays hidden until a test shows it.
class MemoViewerTest : public ClientFixture {
 protected:
  QTemporaryDir Dir;
  TRegistryIni* FormerRegistry = nullptr;
  TIniMemo* FormerSettings = nullptr;
  std::unique_ptr<TTable> Work;
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TVeskForm> Window;   // stands for the work-request window
  // Both memos belong to the window's central widget and go with it. A test that deletes one
  // itself must set the pointer to null.
  TKestroDBMemo* Description = nullptr;
  TKestroDBMemo* Resolution = nullptr;
  // Passed by reference to ShowMemoViewer, which fills it in. As a QPointer it turns null once the
  // viewer is destroyed, which is how the tests tell a closed viewer from one that stayed open.
  QPointer<TViewMemoForm> Viewer;

  void SetUp() override {
    ClientFixture::SetUp();
    // The per-user settings in a file of a temporary folder.
    ASSERT_TRUE(Dir.isValid());
    // The settings objects are global to the process, so the former pointers are kept for TearDown
    // to put back. The replacement registry belongs to this fixture.
    FormerRegistry = AppInfo.Registry;
    FormerSettings = SystemSettings;
    AppInfo.Registry = new TRegistryIni(Dir.filePath("Kestro.ini").toStdString());
    SystemSettings = nullptr;

    AddRequest(1, "Printer jams");
    AddRequest(2, "Screen flickers");
    Work = std::make_unique<TTable>(&Db());
    Work->SetTableName(tblLog);
    Work->Open();
    // The viewer builds its caption from these labels, so the expected captions below depend on
    // them.
    Work->FieldByName(fldDescription).SetDisplayLabel("Description");
    Work->FieldByName(fldResolution).SetDisplayLabel("Resolution");
    ASSERT_TRUE(Work->Locate(fldID, {1}));
    Source = std::make_unique<TDataSource>();
    Source->SetDataSet(Work.get());

    Window = std::make_unique<TVeskForm>();
    Window->setObjectName("ProbForm");
    auto* central = new QWidget(Window.get());
    auto* layout = new QVBoxLayout(central);
    Description = new TKestroDBMemo(central);
    Description->setObjectName("DescMemo");
    Description->SetDataSource(Source.get());
    Description->SetDataField(fldDescription);
    Resolution = new TKestroDBMemo(central);
    Resolution->setObjectName("ResMemo");
    Resolution->SetDataSource(Source.get());
    Resolution->SetDataField(fldResolution);
    layout->addWidget(Description);
    layout->addWidget(Resolution);
    Window->setCentralWidget(central);
    Window->resize(300, 300);
  }
  void TearDown() override {
    // The viewer goes first: closing it can still write pending text to the record and its
    // placement to the registry, so both must exist. After it go the memos, then the source they
    // are bound to, then the table behind the source.
    CloseViewer(Viewer);
    Window.reset();
    Source.reset();
    Work.reset();
    delete AppInfo.Registry;
    AppInfo.Registry = FormerRegistry;
    SystemSettings = FormerSettings;
    ClientFixture::TearDown();
  }

  static void Flush() {
    SettleEvents();
    // Processing events does not reliably destroy objects released with deleteLater, so their
    // deferred deletions are delivered explicitly. Without this a closed viewer could still seem
    // to exist when a test checks its reference.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void CloseViewer(QPointer<TViewMemoForm>& viewer) {
    // A null reference skips the close but still flushes. A viewer that refuses to close leaves
    // the reference set.
    if (viewer) viewer->close();
    Flush();
  }
  static void Activate(QWidget& window) {
    window.activateWindow();
    // A failed ASSERT leaves only this helper, not the test that called it. The wait is needed
    // because the window system activates windows asynchronously, and the viewer moves text
    // between memo and record on activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    SettleEvents();
  }
  // Types at the end of a memo as a person would.
  static void Type(TKestroDBMemo& memo, const QString& text) {
    memo.setFocus();
    // Text is appended, never put in the middle: typing "Toner" and later " low" gives "Toner
    // low", wherever the cursor was left.
    memo.moveCursor(QTextCursor::End);
    QTest::keyClicks(&memo, text);
  }
  std::string Stored(const std::string& field, int id) {
    // Reads through a query of its own rather than through Work, so it sees what was posted and
    // not an edit still open in the table. The request must exist, as the first row is read
    // without a check.
    TQuery query(&Db());
    query.SetSQL("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) +
                 " = :Id");
    query.ParamByName("Id").Value = TValue(int64_t(id));
    query.Open();
    return query.Fields(0).AsString();
  }
  std::string Setting(const std::string& section, const std::string& key) {
    return AppInfo.Registry->ReadString(section, key, "<none>");
  }
};

// ---- keeping in step -------------------------------------------------------------------

TEST_F(MemoViewerTest, ActivationCarriesPendingTextBothWays) {
  Window->show();
  Activate(*Window);
  Type(*Description, "Toner");
  // The first key already puts the table into edit state, while the text waits in the memo until
  // its link writes it to the field.
  ASSERT_EQ(Work->State(), dsEdit);
  ASSERT_EQ(Work->FieldByName(fldDescription).AsString(), "");   // still pending in the small memo

  ShowMemoViewer(Viewer, Description, &Work->FieldByName(fldID));
  ASSERT_TRUE(Viewer);
  Activate(*Viewer);
  // The viewer's activation took the small memo's text into the record.
  EXPECT_EQ(Work->FieldByName(fldDescription).AsString(), "Toner");
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "Toner");

  Type(*Viewer->MemoText(), " low");
  EXPECT_EQ(Work->FieldByName(fldDescription).AsString(), "Toner");   // pending in the viewer
  Activate(*Window);
  // Leaving the viewer wrote its text; the small memo shows it.
  EXPECT_EQ(Work->FieldByName(fldDescription).AsString(), "Toner low");
  EXPECT_EQ(Description->toPlainText(), "Toner low");
  EXPECT_EQ(Work->State(), dsEdit);   // writing is no save
  EXPECT_EQ(Stored(fldDescription, 1), "");

  // Closing the viewer with text still pending writes it too.
  Activate(*Viewer);
  Type(*Viewer->MemoText(), "!");
  Viewer->close();
  Flush();
  EXPECT_FALSE(Viewer);   // the caller's reference is cleared
  EXPECT_EQ(Work->FieldByName(fldDescription).AsString(), "Toner low!");
  // Only the post carries the text to the database: Stored gave an empty string before it,
  // although the field already held "Toner low".
  Work->Post();
  EXPECT_EQ(Stored(fldDescription, 1), "Toner low!");
}

TEST_F(MemoViewerTest, TextThatCannotBeWrittenKeepsTheViewerOpen) {
  ShowMemoViewer(Viewer, Description, nullptr);
  Activate(*Viewer);
  Type(*Viewer->MemoText(), "Refused");
  TField& field = Work->FieldByName(fldDescription);
  // A throwing change handler stands for a field that refuses its value. The handle is kept so
  // that the same close can be tried again later without the refusal.
  const int handle = field.OnChange.Add([](TField&) { throw std::runtime_error("The text cannot be stored."); });
  Dialogs.ClearCalls();
  Viewer->close();
  Flush();
  ASSERT_TRUE(Viewer);   // still open, the text still there
  EXPECT_TRUE(Viewer->isVisible());
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "Refused");
  // The link must still count the text as modified, or the second close would have nothing to
  // write and "Refused" would be lost.
  EXPECT_TRUE(Viewer->MemoText()->DataLink().IsModified());
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Text, "The text cannot be stored.");

  field.OnChange.Remove(handle);
  Viewer->close();
  Flush();
  EXPECT_FALSE(Viewer);
  EXPECT_EQ(field.AsString(), "Refused");
  Work->Cancel();
}

TEST_F(MemoViewerTest, OneViewerPerCallerFollowsItsMemoAndGoesWithIt) {
  Window->show();
  ShowMemoViewer(Viewer, Description, nullptr);
  // A copy of the reference, so that the second call can be shown to yield the very same window
  // object.
  QPointer<TViewMemoForm> first = Viewer;
  ShowMemoViewer(Viewer, Description, nullptr);
  EXPECT_EQ(Viewer, first);   // shown again, not a second window

  // The viewer follows the record the source window moves to.
  Work->Edit();
  Work->FieldByName(fldDescription).SetAsString("One");
  Work->Post();
  ASSERT_TRUE(Work->Locate(fldID, {2}));
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "");
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "One");

  // A memo that goes takes its viewer with it.
  delete Description;
  // Cleared at once so that nothing reaches the deleted memo later. The flush then lets a deferred
  // deletion of the viewer run before the check.
  Description = nullptr;
  Flush();
  EXPECT_FALSE(Viewer);
}

TEST_F(MemoViewerTest, ReattachingWritesWhatWasTypedToTheRecordShownSoFar) {
  Window->show();
  ShowMemoViewer(Viewer, Description, nullptr);
  Activate(*Viewer);
  Type(*Viewer->MemoText(), "Typed here");
  // The same reference is passed, so the open viewer is turned to the other memo instead of a
  // second one being made. The pending text must reach the description before the link changes
  // field, or it would be lost or end up in the resolution.
  ShowMemoViewer(Viewer, Resolution, nullptr);
  EXPECT_EQ(Work->FieldByName(fldDescription).AsString(), "Typed here");
  EXPECT_EQ(Viewer->MemoText()->DataField(), fldResolution);
  EXPECT_EQ(Viewer->windowTitle(), "Resolution");
  // The settings stay those of the first field.
  EXPECT_EQ(Viewer->SettingsSection(), "MemoView." + fldDescription);
}

// ---- caption ---------------------------------------------------------------------------

TEST_F(MemoViewerTest, CaptionFromHandlerLabelAndCaptionField) {
  // The caption is the label, a space and the caption field's value: "Description" and ID 1 give
  // "Description 1".
  ShowMemoViewer(Viewer, Description, &Work->FieldByName(fldID));
  EXPECT_EQ(Viewer->windowTitle(), "Description 1");
  ASSERT_TRUE(Work->Locate(fldID, {2}));
  EXPECT_EQ(Viewer->windowTitle(), "Description 2");   // follows the record

  // The handler replaces only the label part, and the caption changes at once: on record 2 "Help
  // Text" becomes "Help Text 2".
  SetCaptionHandler(Viewer, [] { return std::string("Help Text"); });
  EXPECT_EQ(Viewer->windowTitle(), "Help Text 2");
  SetCaptionHandler(Viewer, [] { return std::string(); });   // empty: the field's label
  EXPECT_EQ(Viewer->windowTitle(), "Description 2");

  // A new record has no id yet: the label alone.
  Work->Append();
  EXPECT_EQ(Viewer->windowTitle(), "Description");
  Work->Cancel();

  // Without a caption field: the label alone.
  ShowMemoViewer(Viewer, Description, nullptr);
  EXPECT_EQ(Viewer->windowTitle(), "Description");
}

TEST_F(MemoViewerTest, CaptionFieldOfADatasetThatGoesIsDropped) {
  // A second table on the same requests supplies the caption field, so it can be closed and
  // destroyed while the memo's own table stays open.
  auto other = std::make_unique<TTable>(&Db());
  other->SetTableName(tblLog);
  other->Open();
  ASSERT_TRUE(other->Locate(fldID, {1}));
  ShowMemoViewer(Viewer, Description, &other->FieldByName(fldTitle));
  EXPECT_EQ(Viewer->windowTitle(), "Description Printer jams");
  other->Close();
  other->Open();   // new field objects: the caption field is found again by name
  ASSERT_TRUE(other->Locate(fldID, {1}));
  Viewer->UpdateCaption();
  EXPECT_EQ(Viewer->windowTitle(), "Description Printer jams");
  other.reset();
  // Once its table is destroyed the viewer answers null instead of keeping a pointer to a field
  // that is gone, and the caption falls back to the label.
  EXPECT_EQ(Viewer->CaptionField(), nullptr);
  Viewer->UpdateCaption();
  EXPECT_EQ(Viewer->windowTitle(), "Description");
}

TEST_F(MemoViewerTest, MemoWithoutFieldIsCaptionedNotes) {
  auto* loose = new TKestroDBMemo(Window->centralWidget());
  loose->SetDataSource(Source.get());
  // Without a data field there is no label, and "Notes" stands alone even though a caption field
  // is given. Once a handler supplies a text, the ID is added again: "Rule Help 1".
  ShowMemoViewer(Viewer, loose, &Work->FieldByName(fldID));
  EXPECT_EQ(Viewer->windowTitle(), "Notes");
  SetCaptionHandler(Viewer, [] { return std::string("Rule Help"); });
  EXPECT_EQ(Viewer->windowTitle(), "Rule Help 1");
}

TEST_F(MemoViewerTest, EditItemsAndToolbarToggleWorkOnTheMemo) {
  ShowMemoViewer(Viewer, Description, nullptr);
  Activate(*Viewer);
  Type(*Viewer->MemoText(), "Cut me");
  Viewer->MemoText()->selectAll();
  Viewer->findChild<QAction*>("Cut1")->trigger();   // once, though both the set-up and the window know it
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Cut me");
  // A paste that ran twice would already give "Cut meCut me" here; that text may appear only after
  // the button adds the second copy.
  Viewer->findChild<QAction*>("Paste1")->trigger();
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "Cut me");
  QTest::mouseClick(Viewer->PasteButton(), Qt::LeftButton);
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "Cut meCut me");

  QAction* toolBar = Viewer->findChild<QAction*>("ToolBar1");
  ASSERT_TRUE(toolBar);
  // A widget counts as visible only while its window is shown, so this also relies on the viewer
  // being open.
  EXPECT_TRUE(Viewer->ToolPanel->isVisible());
  toolBar->trigger();
  EXPECT_FALSE(Viewer->ToolPanel->isVisible());
  EXPECT_FALSE(toolBar->isChecked());
  toolBar->trigger();
  EXPECT_TRUE(Viewer->ToolPanel->isVisible());
  Work->Cancel();
}

// ---- read-only memos, saving, printing ------------------------------------------------

TEST_F(MemoViewerTest, ReadOnlyMemoOffersNoChanges) {
  Work->Edit();
  Work->FieldByName(fldDescription).SetAsString("Seen by all");
  Work->Post();
  struct TCase {
    const char* Name;
    bool ReadOnly, Protected, ReadOnlyTable;
  };
  // Each case after the first sets one reason for being read-only, so each reason must be enough
  // by itself. The flags are set before the viewer is opened, and every round closes its viewer to
  // start with a new one.
  for (const TCase& c : {TCase{"editable", false, false, false}, TCase{"read-only memo", true, false, false},
                         TCase{"protected memo", false, true, false}, TCase{"read-only table", false, false, true}}) {
    SCOPED_TRACE(c.Name);
    Description->SetReadOnly(c.ReadOnly);
    Description->SetProtected(c.Protected);
    Work->SetReadOnly(c.ReadOnlyTable);
    ShowMemoViewer(Viewer, Description, nullptr);
    const bool editable = !c.ReadOnly && !c.Protected && !c.ReadOnlyTable;
    EXPECT_EQ(Viewer->CutButton()->isEnabled(), editable);
    EXPECT_EQ(Viewer->PasteButton()->isEnabled(), editable);
    EXPECT_EQ(Viewer->SaveButton()->isEnabled(), editable);
    EXPECT_EQ(Viewer->SaveMenuItem()->isEnabled(), editable);
    EXPECT_TRUE(Viewer->CopyButton()->isEnabled());
    // Compares two truth values: the memo has the button face colour exactly when it cannot be
    // edited.
    EXPECT_EQ(GetControlColor(Viewer->MemoText()) == ButtonFaceColor(), !editable);
    // The Edit menu, as it opens with the text selected.
    Activate(*Viewer);
    Viewer->MemoText()->setFocus();
    Viewer->MemoText()->selectAll();
    // With text selected and text on the clipboard, a disabled Cut or Paste points to the
    // read-only case and not to a lack of something to cut or paste.
    QGuiApplication::clipboard()->setText("pasted");
    auto* editMenu = Viewer->findChild<QMenu*>("Edit1");
    ASSERT_TRUE(editMenu);
    // The signal is sent by hand so that the menu updates its items without popping up.
    emit editMenu->aboutToShow();
    EXPECT_EQ(Viewer->findChild<QAction*>("Cut1")->isEnabled(), editable);
    EXPECT_EQ(Viewer->findChild<QAction*>("Paste1")->isEnabled(), editable);
    EXPECT_TRUE(Viewer->findChild<QAction*>("Copy1")->isEnabled());
    if (!editable) {
      Type(*Viewer->MemoText(), "x");
      EXPECT_EQ(Viewer->MemoText()->toPlainText(), "Seen by all");
      EXPECT_EQ(Work->State(), dsBrowse);
      if (!c.ReadOnlyTable) {
        // The edit is opened on the table directly, so there is something to post. Save must still
        // return false and leave that edit open. A read-only table is left out of this step.
        Work->Edit();
        EXPECT_FALSE(Viewer->Save());   // F2 posts nothing either
        EXPECT_EQ(Work->State(), dsEdit);
        Work->Cancel();
      }
    }
    CloseViewer(Viewer);
    Work->SetReadOnly(false);
  }
}

TEST_F(MemoViewerTest, SavePostsWithTheButtonHeldDown) {
  Window->show();
  ShowMemoViewer(Viewer, Description, nullptr);
  Activate(*Viewer);
  Type(*Viewer->MemoText(), "Replace the drum");
  // A list instead of a flag, because it records both the button's state during a post and the
  // number of posts: its size must still be 1 after the second Save.
  std::vector<bool> downWhilePosting;
  Work->BeforePost.Add([&](TDataSet&) { downWhilePosting.push_back(Viewer->SaveButton()->Down()); });
  // Hidden on purpose, so that its being visible after the save can only come from the save.
  Window->hide();

  QTest::mouseClick(Viewer->SaveButton(), Qt::LeftButton);
  EXPECT_EQ(downWhilePosting, std::vector<bool>{true});
  EXPECT_FALSE(Viewer->SaveButton()->Down());
  EXPECT_EQ(Work->State(), dsBrowse);
  EXPECT_EQ(Stored(fldDescription, 1), "Replace the drum");
  EXPECT_TRUE(Window->isVisible());   // the record's window is shown again

  // Nothing to post: nothing happens.
  EXPECT_FALSE(Viewer->Save());
  EXPECT_EQ(downWhilePosting.size(), 1u);
}

TEST_F(MemoViewerTest, FailedPostKeepsTheTextAndTheEdit) {
  ShowMemoViewer(Viewer, Description, nullptr);
  Activate(*Viewer);
  Type(*Viewer->MemoText(), "Kept");
  // The handler stays on the table and would stop every later post too, which is why the test ends
  // with Cancel.
  Work->BeforePost.Add([](TDataSet&) { throw std::runtime_error("The server went away."); });
  Dialogs.ClearCalls();
  EXPECT_FALSE(Viewer->Save());
  EXPECT_EQ(Work->State(), dsEdit);
  EXPECT_EQ(Viewer->MemoText()->toPlainText(), "Kept");
  bool reported = false;
  // Searches all recorded calls for part of the text, so neither the words around the message nor
  // its place among the calls matters.
  for (const auto& call : Dialogs.Calls()) reported |= call.Text.find("The server went away.") != std::string::npos;
  EXPECT_TRUE(reported);
  Work->Cancel();
}

TEST_F(MemoViewerTest, PrintsTheShownTextInPortrait) {
  ShowMemoViewer(Viewer, Description, &Work->FieldByName(fldID));
  Activate(*Viewer);
  Type(*Viewer->MemoText(), "Line one");
  QTest::keyClick(Viewer->MemoText(), Qt::Key_Return);
  Type(*Viewer->MemoText(), "Line two");
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(Dir.filePath("memo.pdf"));
  // Starts in landscape so that both the change to portrait and the return to the former setting
  // can be seen. The PDF output goes to the temporary folder and needs no real printer.
  printer.setPageOrientation(QPageLayout::Landscape);
  std::vector<QPageLayout::Orientation> orientation;
  QStringList lines;
  Viewer->Printer = &printer;
  Viewer->OnPrintLine = [&](int, const QString& line) {
    // The orientation is read while lines are being printed, since it is put back by the time
    // Print returns. Taking it at the first line is enough.
    if (orientation.empty()) orientation.push_back(printer.pageLayout().orientation());
    lines << line.trimmed();
  };
  EXPECT_TRUE(Viewer->Print());
  EXPECT_EQ(lines, (QStringList{"Description 1", "", "Line one", "Line two"}));
  EXPECT_EQ(orientation, std::vector<QPageLayout::Orientation>{QPageLayout::Portrait});
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);   // put back
  EXPECT_FALSE(Viewer->PrintButton()->Down());
  Work->Cancel();
}

TEST_F(MemoViewerTest, DeleteQuestionIsTheWorkRequestWindowsForTheSourceMemo) {
  Work->Edit();
  Work->FieldByName(fldDescription).SetAsString("Old text");
  Work->Post();
  ShowMemoViewer(Viewer, Description, nullptr);
  Host.DeleteQuestion = "Delete Text?";
  // Yes lets the deletion go ahead; the question's wording comes from the host, so the test can
  // recognise it in the recorded dialog.
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.ClearCalls();
  ASSERT_TRUE(Viewer->PopupMenu()->PrepareFor(Viewer->MemoText()));
  EXPECT_TRUE(Viewer->PopupMenu()->DeleteText(Viewer->MemoText()));
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Text, "Delete Text?");
  EXPECT_TRUE(Host.Called("DeleteTextQuestion"));
  EXPECT_EQ(Work->FieldByName(fldDescription).AsString(), "");
  EXPECT_EQ(Description->toPlainText(), "");
  Work->Cancel();
}

// ---- settings per field -----------------------------------------------------------------

TEST_F(MemoViewerTest, EachFieldKeepsItsOwnPlacementAndFont) {
  TFontService fonts;
  InstallDialogService(&fonts);
  // Puts the fixture's dialog service back even when an ASSERT leaves the test early. It is
  // declared after the font service and so destroyed before it, which keeps the installed pointer
  // from outliving its object.
  struct TRestore {
    TNullDialogService& Dialogs;
    ~TRestore() { InstallDialogService(&Dialogs); }
  } restore{Dialogs};
  // A reference of its own gives a second viewer, as there is one viewer for each caller's
  // reference.
  QPointer<TViewMemoForm> other;
  ShowMemoViewer(Viewer, Description, nullptr);
  ShowMemoViewer(other, Resolution, nullptr);
  ASSERT_NE(Viewer, other);
  EXPECT_EQ(Viewer->SettingsSection(), "MemoView." + fldDescription);
  EXPECT_EQ(other->SettingsSection(), "MemoView." + fldResolution);
  EXPECT_EQ(Viewer->size(), QSize(400, 350));   // nothing stored yet

  // The two viewers get different sizes and fonts, so settings stored under the wrong field would
  // show up in the checks below.
  Viewer->setGeometry(40, 50, 420, 300);
  other->setGeometry(60, 70, 380, 260);
  fonts.Answer = {"Monospace", 14, true, false};
  Viewer->ChooseFont();
  EXPECT_TRUE(Viewer->BoldMenuItem()->isChecked());
  fonts.Answer = {"Serif", 11, false, true};
  other->ChooseFont();
  EXPECT_FALSE(other->BoldMenuItem()->isChecked());
  // Closing stores the placement, so both viewers are closed before the settings are read. It also
  // empties the references, so the calls further down make new windows that must load what was
  // stored.
  CloseViewer(Viewer);
  CloseViewer(other);

  const std::string desc = "MemoView." + fldDescription, res = "MemoView." + fldResolution;
  EXPECT_EQ(Setting(desc, "Width"), "420");
  EXPECT_EQ(Setting(res, "Width"), "380");
  EXPECT_EQ(Setting(desc, "memoText.FontSize"), "14");
  EXPECT_EQ(Setting(res, "memoText.FontSize"), "11");

  // Opened again, each comes back as it was left.
  ShowMemoViewer(Viewer, Description, nullptr);
  ShowMemoViewer(other, Resolution, nullptr);
  EXPECT_EQ(Viewer->size(), QSize(420, 300));
  EXPECT_EQ(other->size(), QSize(380, 260));
  EXPECT_EQ(Viewer->MemoText()->font().pointSize(), 14);
  EXPECT_TRUE(Viewer->MemoText()->font().bold());
  EXPECT_TRUE(Viewer->BoldMenuItem()->isChecked());
  EXPECT_EQ(other->MemoText()->font().pointSize(), 11);
  EXPECT_TRUE(other->MemoText()->font().italic());
  EXPECT_FALSE(other->BoldMenuItem()->isChecked());

  // "Bold Font" turns the bold type over and is kept.
  other->BoldMenuItem()->trigger();
  // The font came back as not bold, so a single trigger must turn bold on; the value read after
  // closing shows that it was stored in this field's section.
  EXPECT_TRUE(other->MemoText()->font().bold());
  EXPECT_TRUE(other->BoldMenuItem()->isChecked());
  CloseViewer(other);
  EXPECT_EQ(AppInfo.Registry->ReadBool(res, "memoText.FontBold", false), true);
}

}   // namespace
