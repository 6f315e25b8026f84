// The change-history viewer. A refresh walks the item's change records in
// the order they were saved and builds the document as a list of
// paragraphs made of runs (TChangeDocument); the list is compared with the
// one shown and, when it differs, written into the rich edit with a text
// cursor, one run at a time with its character format. No text of the
// document is ever read as markup.
//
// The change memo (see data/VeskChangeHist.h) is read line by line here, not
// through the settings store: the store would strip a value's quotes and
// decode "%ESC%" texts, and a memo body line beginning with "[" would pass
// for a section header. A memo section whose "Inf=" line gives its line
// count owns that many lines, so body lines never start sections.
#include "client/ChangeInfo.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/FormSetup.h"
#include "controls/FormGlobals.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/FormPlacement.h"
#include "controls/QtDialogService.h"
#include "controls/VeskMemo.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskChangeHist.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QPrinter>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <optional>

namespace {

constexpr int ChangeInfoHelpContext = 716;
// Used for both restoring and saving the placement, so the two calls must keep sharing it.
const char PlacementSection[] = "ChangesView";
// The change numbers of one item run over the whole integer range.
constexpr int64_t LastChangeNumber = 2147483647;

// The single viewer, or null. OpenChangeHistory sets it and the form's destructor clears it,
// because the window deletes itself on closing.
TChangeInfoForm* TheViewer = nullptr;

// ---- texts ----

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Changes ASCII letters alone, so the bytes of a UTF-8 character pass through untouched. Section
// names are stored and looked up in this form.
std::string Upper(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = UpperChar(c);
  return result;
}

bool Same(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// The length test comes first so that a text shorter than the prefix is refused rather than
// compared in part.
bool StartsWithText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && Same(text.substr(0, prefix.size()), prefix);
}

// Strips blanks and control characters. The casts to unsigned matter: where char is signed, bytes
// above 127 would be negative and be trimmed as if they were blanks.
std::string Trimmed(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

// A whole integer (blanks around it allowed); nothing for other texts and
// for numbers beyond 64 bits.
std::optional<int64_t> ToInteger(const std::string& text) {
  const std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  int64_t value = 0;
  const char* begin = t.data();
  // from_chars does not accept a leading plus sign, so it is stepped over. A lone "+" leaves
  // nothing to read and yields no value.
  if (*begin == '+') ++begin;
  auto [end, error] = std::from_chars(begin, t.data() + t.size(), value);
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// The value of a number text (integer or decimal), 0 for other texts.
double NumberOf(const std::string& text) {
  double value = 0;
  return TryTextToFloat(text, value) ? value : 0;
}

// The Paradox form of a field name in its server form ("DESCRIPTION_" gives
// "_DESCRIPTION"), under which older memos recorded it; other names as they are.
std::string ParadoxFieldName(const std::string& name) {
  if (name.size() > 1 && name.back() == '_' && name.front() != '_') return "_" + name.substr(0, name.size() - 1);
  return name;
}

// The text as shown: UTF-8, with bytes that are no UTF-8 as Latin-1 characters.
QString ShownText(const std::string& text) {
  const std::u32string points = DecodeMemoText(text);
  QString result;
  result.reserve(int(points.size()));
  for (char32_t c : points) {
    // DecodeMemoText marks a byte that is not UTF-8 by adding MemoRawByteBase. Taking the base off
    // again turns base + 0xE9 into U+00E9, the Latin-1 character.
    if (c >= MemoRawByteBase + 0x80 && c <= MemoRawByteBase + 0xFF) c -= MemoRawByteBase;
    // QString holds UTF-16, so a character above U+FFFF needs two units: U+1F600 becomes D83D
    // followed by DE00.
    if (c > 0xFFFF) {
      result.append(QChar(QChar::highSurrogate(c)));
      result.append(QChar(QChar::lowSurrogate(c)));
    } else {
      result.append(QChar(char16_t(c)));
    }
  }
  return result;
}

// ---- the memo ----

// A pair line: <field>.<1 or 2>=<value>.
struct TPair {
  // Digit 1 carries the old value and digit 2 the new one; takeRow in RenderEdits joins the two
  // into one row.
  std::string Field;
  char Digit = '2';
  std::string Value;
};

// Splits at the first equals sign, so the value may contain more of them: "STATUS.2=a=b" gives
// field STATUS, digit 2 and value "a=b". On false the pair is left unchanged, since it is filled
// after the last test.
bool ReadPair(const std::string& line, TPair& pair) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const std::string key = line.substr(0, equals);
  // Three characters are the shortest key, one for the field, the dot and the digit. The test also
  // keeps the index size - 2 in range.
  if (key.size() < 3 || key[key.size() - 2] != '.') return false;
  const char digit = key.back();
  if (digit != '1' && digit != '2') return false;
  pair.Field = key.substr(0, key.size() - 2);
  pair.Digit = digit;
  pair.Value = line.substr(equals + 1);
  return true;
}

bool IsHeader(const std::string& line) {
  return !line.empty() && line[0] == '[' && line.find(']') != std::string::npos;
}

// Requires a line that IsHeader accepted. For "[Comment.Edits]" the bracket is found at 14, and 13
// characters from position 1 give "Comment.Edits".
std::string HeaderName(const std::string& line) { return line.substr(1, line.find(']') - 1); }

// The numbers of an "Inf=" line, each its default when missing or no number.
struct TMemoInfo {
  // The defaults carry meaning in RenderMemo: Lines = -1 means the body runs to the next section,
  // and AtStart = -1 means the start was not stated. NoteID = 0 means that no note number is
  // recorded.
  int64_t AtStart = -1, AtEnd = 0, Context = -1, Removed = 0, Inserted = 0, Lines = -1, NoteNumber = -1, NoteID = 0;
};

// Expects a line that starts with "Inf=", four characters. The items are read by position:
// "Inf=1,1,10,3,5" sets AtStart 1, AtEnd 1, Context 10, Removed 3 and Inserted 5, and leaves
// Lines, NoteNumber and NoteID at their defaults. In "Inf=0,,7" the empty second item keeps its
// default and Context becomes 7.
TMemoInfo ReadMemoInfo(const std::string& line) {
  TMemoInfo info;
  // The order of these pointers is the order of the numbers in the line, so a new item can be
  // added at the end alone without shifting the others.
  int64_t* items[] = {&info.AtStart,  &info.AtEnd, &info.Context,    &info.Removed,
                      &info.Inserted, &info.Lines, &info.NoteNumber, &info.NoteID};
  const std::string text = line.substr(4);
  size_t start = 0;
  for (int64_t* item : items) {
    if (start > text.size()) break;
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (auto value = ToInteger(text.substr(start, comma - start))) *item = *value;
    start = comma + 1;
  }
  return info;
}

// ---- looks ----

const QColor Navy(0, 0, 128);
const QColor Maroon(128, 0, 0);
const QColor Teal(0, 128, 128);
const QColor Blue(0, 0, 255);

// Titles use Arial whatever family is passed. Old and removed text share one look, so struck-out
// teal means the same in rows and in memo bodies.
QTextCharFormat LookFormat(TChangeLook look, const QString& family) {
  QTextCharFormat format;
  QFont font(look == TChangeLook::Title ? QStringLiteral("Arial") : family);
  font.setPointSizeF(look == TChangeLook::Title ? 9 : 8);
  format.setFont(font);
  format.setFontWeight(look == TChangeLook::Title || look == TChangeLook::Heading ? QFont::Bold : QFont::Normal);
  format.setFontItalic(false);
  format.setFontUnderline(look == TChangeLook::Caption || look == TChangeLook::Inserted);
  format.setFontStrikeOut(look == TChangeLook::Old || look == TChangeLook::Removed);
  QColor color = Qt::black;
  switch (look) {
    case TChangeLook::Title:
    case TChangeLook::Marker:
      color = Navy;
      break;
    case TChangeLook::Caption:
      color = Maroon;
      break;
    case TChangeLook::Old:
    case TChangeLook::Removed:
      color = Teal;
      break;
    case TChangeLook::Inserted:
      color = Blue;
      break;
    default:
      break;
  }
  format.setForeground(color);
  return format;
}

// Twips (1/1440 inch) in the document's pixels.
qreal Twips(int twips, qreal dpi) { return twips * dpi / 1440.0; }

// Only a Row paragraph has a hanging label. At 96 dpi the 1890 twips are 126 pixels and the 1530
// twips are 102, so the label starts at pixel 24 and its tab leads back to 126, where Continued
// lines begin too.
QTextBlockFormat ParagraphFormat(TChangeParagraphKind kind, qreal dpi) {
  QTextBlockFormat format;
  format.setAlignment(kind == TChangeParagraphKind::Title ? Qt::AlignHCenter : Qt::AlignLeft);
  if (kind == TChangeParagraphKind::Row || kind == TChangeParagraphKind::Continued)
    format.setLeftMargin(Twips(1890, dpi));
  if (kind == TChangeParagraphKind::Row) {
    // Values begin 1890 twips from the left; a row's label hangs back to
    // 360. Tab stops count from where the line begins.
    format.setTextIndent(-Twips(1530, dpi));
    format.setTabPositions({QTextOption::Tab(Twips(1530, dpi), QTextOption::LeftTab)});
  }
  return format;
}

// An empty text gives no runs at all rather than one empty run, because AddRow decides by
// emptiness whether there is an old or a new value.
std::vector<TChangeRun> PlainValue(const std::string& text) {
  if (text.empty()) return {};
  return {{text, TChangeLook::Plain}};
}

std::vector<TChangeRun> MarkerValue(const std::string& marker, const std::string& text = {}) {
  std::vector<TChangeRun> runs{{marker, TChangeLook::Marker}};
  if (!text.empty()) runs.push_back({" " + text, TChangeLook::Plain});
  return runs;
}

// The long date of a moment in the user's locale, and its time in hours and
// minutes on the program's clock (12 or 24 hours).
std::string HeadingTime(double moment) {
  if (!IsValidDateTime(moment)) return InvalidDateText;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(moment, year, month, day, hour, minute, second, msec);
  const QTime time(hour, minute);
  return (QLocale().toString(QDate(year, month, day), QLocale::LongFormat) + " " +
          time.toString(DateTextFormat().Clock24 ? QStringLiteral("H:mm") : QStringLiteral("h:mm AP")))
      .toStdString();
}

// Takes the desktop theme's icon if there is one and otherwise the one of the running style, so
// the button has a picture where no icon theme is installed.
QPixmap ButtonGlyph(QStyle::StandardPixmap standard, const char* themeName) {
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(standard);
  return icon.pixmap(16, 16);
}

}   // namespace

// ---------------------------------------------------------------------------
// The window

TChangeInfoForm::TChangeInfoForm() {
  TDatabase* database = ClientHost().MainDatabase();
  // Checked before anything is built. OpenChangeHistory catches the exception and shows its text,
  // and TheViewer stays null.
  if (!database) throw std::runtime_error("There is no database open.");
  setObjectName("ChangeInfoForm");
  setWindowTitle("Changes");
  // Closing deletes the window, so no pointer to it may be kept past that; the destructor resets
  // TheViewer.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(400, 400);

  FTabChange = std::make_unique<TTable>(database);
  FTabChange->Name = "tabChange1";
  FTabChange->SetTableName(tblLogChg);
  FTabChange->SetReadOnly(true);
  FTabLog = std::make_unique<TTable>(database);
  FTabLog->Name = "TabLog";
  FTabLog->SetTableName(tblLog);
  FTabLog->SetReadOnly(true);
  FTabAttach = std::make_unique<TFilterTable>(database);
  FTabAttach->Name = "TabAttach";
  FTabAttach->SetTableName(tblLogAtt);
  FTabAttach->SetReadOnly(true);
  FTabRelated = std::make_unique<TFilterTable>(database);
  FTabRelated->Name = "TabRelated";
  FTabRelated->SetTableName(tblLogRel);
  FTabRelated->SetReadOnly(true);
  FQryChange = std::make_unique<TQuery>(database);
  FQryChange->Name = "QryChange";

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FToolPanel = new TButtonPanel(central);
  ToolPanel = FToolPanel;
  // left is a pixel position in the panel; the three buttons are placed at steps of 36.
  auto makeButton = [this](const char* name, const char* caption, const char* hint, QPixmap glyph, int left) {
    auto* button = new TSpeedBtn(FToolPanel);
    button->setObjectName(name);
    button->SetButtonCaption(caption);
    button->SetLayout(blGlyphTop);   // large buttons: the caption under the glyph
    button->SetGlyph(glyph);
    button->move(left, 3);
    SetControlHint(button, hint);
    return button;
  };
  FPrintBtn = makeButton("PrintBtn", "  Print  ", "Print|Prints the document",
                         ButtonGlyph(QStyle::SP_FileDialogDetailedView, "document-print"), 4);
  FCloseBtn = makeButton("CloseBtn", "  Close  ", "Close|Closes this window",
                         ButtonGlyph(QStyle::SP_DialogCloseButton, "window-close"), 40);
  FHelpBtn = makeButton("HelpBtn1", "  Help  ", "Help|Displays window help",
                        ButtonGlyph(QStyle::SP_DialogHelpButton, "help-contents"), 76);
  FPrintBtn->SetOnClick([this] { PrintDocument(); });
  FCloseBtn->SetOnClick([this] { close(); });
  BindHelpButton(*FHelpBtn, [] { ClientHost().ShowHelp(ChangeInfoHelpContext); });
  FHelpBtn->SetHelpContext(ChangeInfoHelpContext);
  FToolPanel->setFixedHeight(FToolPanel->PanelHeight());
  layout->addWidget(FToolPanel);

  FRichEdit = new TVeskRichEdit(central);
  FRichEdit->setObjectName("RichEdit");
  FRichEdit->setReadOnly(true);
  // The text is rebuilt by the program and is read-only for the user, so an undo history would
  // just hold old documents.
  FRichEdit->setUndoRedoEnabled(false);
  FRichEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FRichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FRichEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(FRichEdit, 1);
  setCentralWidget(central);

  auto* menu = new QMenu(this);
  menu->setObjectName("PopupMenu1");
  QAction* selectAll = menu->addAction("Select All", FRichEdit, &QTextEdit::selectAll);
  selectAll->setObjectName("SelectAll1");
  FCopyItem = menu->addAction("Copy", FRichEdit, &QTextEdit::copy);
  FCopyItem->setObjectName("Copy1");
  // Nothing is selected at first; copyAvailable switches the item on and off as the selection
  // comes and goes.
  FCopyItem->setEnabled(false);
  connect(FRichEdit, &QTextEdit::copyAvailable, FCopyItem, &QAction::setEnabled);
  menu->addSeparator();
  QAction* large = menu->addAction("Large Buttons");
  large->setObjectName("LargeButtons1");
  FToolPanel->SetBigButtonMenuItem(large);
  // The panel height is fixed, so it must be set again when the menu item changes the size of the
  // buttons.
  connect(large, &QAction::triggered, this, [this] { FToolPanel->setFixedHeight(FToolPanel->PanelHeight()); });
  FRichEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FRichEdit, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& at) { menu->popup(FRichEdit->mapToGlobal(at)); });

  FShowTimer = new QTimer(this);
  FShowTimer->setObjectName("showTimer");
  FShowTimer->setInterval(100);
  // Stopping the timer first makes it fire once per start. Starting it again while it runs
  // restarts the 100 ms, so several quick OpenItem calls end in one Refresh.
  connect(FShowTimer, &QTimer::timeout, this, [this] {
    FShowTimer->stop();
    Refresh();
  });

  SetupVeskForm(*this, nullptr);
  RestoreFormPlacement(this, RegIni, PlacementSection, true);
  // Read again after the form setup and placement calls, so that the check mark and the panel
  // height match the state the panel has by now.
  large->setChecked(FToolPanel->LargeButtons());
  FToolPanel->setFixedHeight(FToolPanel->PanelHeight());
  RegisterClientWindow(this, TWindowKind::ChangeInfo);
}

TChangeInfoForm::~TChangeInfoForm() {
  // An exception that left a destructor would end the program, so a failed save is swallowed.
  try {
    SaveFormPlacement(this, RegIni, PlacementSection, true);
  } catch (...) {
    // placement is a convenience; nothing to report at close
  }
  if (TheViewer == this) TheViewer = nullptr;
}

// The cast is allowed because the event type has been tested first. The base class still receives
// the message after the source is closed.
bool TChangeInfoForm::event(QEvent* event) {
  if (event->type() == TFormMessageEvent::EventType() && static_cast<TFormMessageEvent*>(event)->Code == vmCloseChanges)
    CloseChangeSource();
  return TVeskForm::event(event);
}

void TChangeInfoForm::showEvent(QShowEvent* event) {
  // A window shown anew always loads at its next refresh.
  if (!event->spontaneous()) {
    // Clearing FShownDocument along with the text makes the next Refresh see a difference and
    // load. A spontaneous show, such as restoring a minimized window, comes from the window system
    // and keeps the text.
    FRichEdit->clear();
    FShownDocument.clear();
  }
  TVeskForm::showEvent(event);
}

// Closes both possible sources, since the one in use depends on the kind of database;
// BuildDocument opens the one it needs again.
void TChangeInfoForm::CloseChangeSource() {
  FTabChange->Close();
  FQryChange->Close();
}

void TChangeInfoForm::OpenTables() {
  if (!FTabLog->Active()) OpenTable(*FTabLog);
  if (!FLogRulesLoaded && FTabLog->Active()) {
    // Set before the attempt, so that a failed load is not repeated at the next opening.
    FLogRulesLoaded = true;
    try {
      FLogRules.SetTableName(tblLog);
      TRuleTables rules(*FTabLog->Database());
      rules.LoadTable(FLogRules, FTabLog.get());
    } catch (const std::exception&) {
      FLogRules.Clear();   // labels come from the field names then
    }
  }
  if (!FTabAttach->Active()) OpenTable(*FTabAttach);
  if (!FTabRelated->Active()) OpenTable(*FTabRelated);
}

// Takes over the item and then loads it, at once when show is false, or through the timer when the
// window is to be brought forward as well.
void TChangeInfoForm::OpenItem(const std::string& id, bool show) {
  FWorkRequestID = id;
  if (!FTabLog->Active()) OpenTable(*FTabLog);
  // Stays as the title when the id is no number, the table could not be opened or the record is
  // not found.
  FWorkRequestTitle = "New Work Request";
  if (auto key = ToInteger(id); key && FTabLog->Active() && FTabLog->Locate(fldID, {TValue(*key)}))
    FWorkRequestTitle = FTabLog->FieldByName(fldTitle).AsString();
  setWindowTitle(QString::fromStdString("Change History - " + id + " " + FWorkRequestTitle));
  OpenTables();
  if (show) {
    // The load waits for the timer, so a show event raised by bringing the form forward clears the
    // old text before the new text is written.
    FShowTimer->start();
    BringFormForward(this);
  } else {
    Refresh();
  }
}

// Builds the whole document first and touches the rich edit when it differs from the shown one. An
// unchanged history therefore keeps its scroll position and selection.
void TChangeInfoForm::Refresh() {
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);
  try {
    TChangeDocument document;
    BuildDocument(document);
    if (document != FShownDocument) LoadDocument(document);
  } catch (const std::exception& error) {
    // Painting is switched back on before the message box, or the window behind it would stay
    // frozen while the user reads.
    setUpdatesEnabled(updates);
    ShowMsgBox("Cannot Show Change History", error.what(), mtError, 0, mbOK);
    return;
  }
  setUpdatesEnabled(updates);
}

// Fills the document from the change records. The Render methods add to it through FDocument,
// which is valid during this call alone, and the note numbers, last user and last time start
// afresh so that a refresh does not depend on the one before.
void TChangeInfoForm::BuildDocument(TChangeDocument& document) {
  FDocument = &document;
  FNoteNumbers.clear();
  FLastUser.clear();
  FLastTime = -1;
  // Resets FDocument on each way out, including the early returns and an exception, so it cannot
  // be left pointing at the caller's local document.
  struct TReset {
    TChangeDocument*& Document;
    ~TReset() { Document = nullptr; }
  } reset{FDocument};

  TDatabase* database = FTabChange->Database();
  const std::optional<int64_t> id = ToInteger(FWorkRequestID);
  if (database && database->IsSQLBased()) {
    if (FWorkRequestID.empty()) return;   // an empty viewer
    FChangeSource = FQryChange.get();
    FQryChange->Close();
    // In the order the saves were made, whatever order the server keeps.
    FQryChange->SetSQL("SELECT * FROM " + tblLogChg + " WHERE " + fldID + " = :ID ORDER BY " + fldChangeID);
    // An id that is no number is bound as null, which equals no row in SQL.
    FQryChange->ParamByName("ID").Value = id ? TValue(*id) : TValue();
    FQryChange->Open();
  } else {
    FChangeSource = FTabChange.get();
    bool opened = false;
    try {
      opened = OpenTable(*FTabChange);
    } catch (const std::exception&) {
      opened = false;   // OpenTable has told the user why
    }
    if (!opened) {
      // Closing schedules the deletion for the event loop, so this object is still alive while
      // Refresh finishes with the empty document.
      close();
      return;
    }
    FTabChange->SetIndexName("");
    // The first value holds the item and the second spans change numbers from 0 to 2147483647, so
    // the range covers this item's changes and no other item's.
    FTabChange->SetRange({id ? TValue(*id) : TValue(), TValue(int64_t(0))},
                         {id ? TValue(*id) : TValue(), TValue(LastChangeNumber)});
  }
  if (!id) return;   // no record has an id that is no number
  TDataSet& source = *FChangeSource;
  for (source.First(); !source.Eof(); source.Next()) RenderRecord(source);
}

// Splits the memo into lines, notes where its sections start and renders them in a fixed order,
// whatever order the memo has them in. The results depend on FMemoLines, FSections, FRecordUser
// and FRecordTime, which are replaced for each record.
void TChangeInfoForm::RenderRecord(TDataSet& source) {
  FRecordUser = source.FieldByName(fldUpdatedBy).AsString();
  const TField& updated = source.FieldByName(fldUpdated);
  // A missing time becomes 0, which StartChangeBlock leaves untrimmed.
  FRecordTime = updated.IsNull() ? 0 : updated.AsDateTime();

  // The memo's lines and where its sections begin. A memo section whose line
  // count is given owns its body lines.
  FMemoLines = SplitLines(source.FieldByName(fldChangeInfo).AsString());
  FSections.clear();
  for (size_t i = 0; i < FMemoLines.size(); ++i) {
    if (!IsHeader(FMemoLines[i])) continue;
    FSections.emplace(Upper(HeaderName(FMemoLines[i])), int(i));
    if (i + 1 < FMemoLines.size() && StartsWithText(FMemoLines[i + 1], "Inf=")) {
      const int64_t count = ReadMemoInfo(FMemoLines[i + 1]).Lines;
      // Jumps over the body so that its lines are not tested as headers. With the header at 4 and
      // a count of 3, the body is 6 to 8; i becomes 8 and the loop goes on at 9. A count that is
      // negative or runs past the memo is ignored, and the lines are scanned one by one.
      if (count >= 0 && count <= int64_t(FMemoLines.size() - i - 2)) i += 1 + size_t(count);
    }
  }

  // Must be set before the sections that follow: exclusions, labels, field types and the wording
  // of cleared values depend on it.
  FRowTable = TRowTable::Log;
  RenderEdits(tblLog + ".Edits");
  RenderEdits("Comment.Edits");
  RenderMemo(tblLog, fldDescription, "", ParadoxFieldName(fldDescription));
  RenderMemo(tblLog, fldResolution, "", ParadoxFieldName(fldResolution));
  RenderMemo("Comment", fldComments, "Note", ParadoxFieldName(fldComments));
  RenderMemo(tblLogCmt, fldComments, "Note", ParadoxFieldName(fldComments));
  FRowTable = TRowTable::Related;
  RenderEdits(tblLogRel + ".Edits");
  FRowTable = TRowTable::Attach;
  RenderEdits(tblLogAtt + ".Edits");
}

TDataSet* TChangeInfoForm::RowDataSet() const {
  switch (FRowTable) {
    case TRowTable::Related:
      return FTabRelated.get();
    case TRowTable::Attach:
      return FTabAttach.get();
    default:
      return FTabLog.get();
  }
}

std::string TChangeInfoForm::RowTableName() const {
  switch (FRowTable) {
    case TRowTable::Related:
      return tblLogRel;
    case TRowTable::Attach:
      return tblLogAtt;
    default:
      return tblLog;
  }
}

// Fields that get no row of their own. The attachment name and the related item's number are among
// them because RenderEdits shows them inside the line of the preceding type or relation field.
bool TChangeInfoForm::Excluded(const std::string& field) const {
  std::vector<std::string> fields;
  switch (FRowTable) {
    case TRowTable::Log:
      fields = {fldApproved, fldCommentDate, fldCommentID};
      break;
    case TRowTable::Attach:
      fields = {fldLogAttID, fldName, fldAttachDate, fldLogAttUpdatedBy, fldObject, fldAttachID};
      break;
    case TRowTable::Related:
      fields = {fldID, fldOtherID};
      break;
  }
  for (const auto& name : fields)
    if (Same(name, field)) return true;
  return false;
}

// For the work request the label comes from the loaded rules, then from the client's shared table
// if it is open, and last from the field name itself. For the other tables the rules are not
// consulted.
std::string TChangeInfoForm::FieldLabel(const std::string& field) const {
  TDataSet* dataSet = RowDataSet();
  if (FRowTable == TRowTable::Log) {
    std::string label = FLogRules.GetLabel(field);
    if (!label.empty()) return label;
    TFilterTable* shared = ClientHost().TabLog();
    if (shared && shared->Active())
      if (const TField* found = shared->FindField(field)) return found->DisplayLabel();
    return FieldNameToLabel(field);
  }
  if (dataSet && dataSet->Active())
    if (const TField* found = dataSet->FindField(field)) return DefaultFieldLabel(*found);
  return FieldNameToLabel(field);
}

// A new value other than 0 reads as added, anything else as cleared, and the old value then tells
// which note it was. If note 57 is known as number 3, a new value of 57 gives "Added to Note 3".
// The numbers come from memo sections rendered earlier in this build; without one the marker has
// no number.
std::string TChangeInfoForm::NoteMarker(const std::string& newValue, const std::string& oldValue) const {
  auto noteNumber = [this](const std::string& noteID) -> std::string {
    auto id = ToInteger(noteID);
    if (!id) return {};
    // The key is rebuilt from the parsed number, so blanks or leading zeros in the recorded text
    // do not prevent a match.
    auto found = FNoteNumbers.find(std::to_string(*id));
    return found == FNoteNumbers.end() ? std::string() : found->second;
  };
  if (NumberOf(newValue) != 0) {
    const std::string number = noteNumber(newValue);
    return "<Added" + (number.empty() ? std::string() : " to Note " + number) + ">";
  }
  const std::string number = noteNumber(oldValue);
  return "<Cleared" + (number.empty() ? std::string() : " from Note " + number) + ">";
}

// Collects the section's pairs, joins them into rows and adds one paragraph per row that is not
// excluded. A missing section adds nothing.
void TChangeInfoForm::RenderEdits(const std::string& section) {
  auto header = FSections.find(Upper(section));
  if (header == FSections.end()) return;
  // The section's pair lines; other lines are skipped.
  std::vector<TPair> pairs;
  for (size_t i = size_t(header->second) + 1; i < FMemoLines.size(); ++i) {
    const std::string& line = FMemoLines[i];
    if (!line.empty() && line[0] == '[') break;
    if (line.empty() || line[0] == ' ') continue;
    TPair pair;
    if (ReadPair(line, pair) && !pair.Field.empty()) pairs.push_back(pair);
  }

  // Takes one or two pairs and moves p past them. "STATUS.1=Open" followed by "STATUS.2=Closed"
  // gives one row with both values; a lone digit 2 gives a row without an old value, and a lone
  // digit 1 one with HasNew false. HasNew tells a recorded empty value from none. Names are
  // compared as recorded, before MapName.
  auto takeRow = [&pairs](size_t& p) {
    const TPair& pair = pairs[p++];
    TRow row;
    row.Field = pair.Field;
    MapName(row.Field);
    if (pair.Digit == '2') {
      row.New = pair.Value;
      row.HasNew = true;
      return row;
    }
    row.Old = pair.Value;
    if (p < pairs.size() && Same(pairs[p].Field, pair.Field)) {
      row.New = pairs[p].Value;
      row.HasNew = true;
      ++p;
    }
    return row;
  };

  TDataSet* dataSet = RowDataSet();
  auto fieldType = [dataSet](const std::string& field) {
    const TField* found = dataSet && dataSet->Active() ? dataSet->FindField(field) : nullptr;
    return found ? VeskTableTypes.FieldType(*found) : ftUnknown;
  };

  size_t p = 0;
  while (p < pairs.size()) {
    TRow row = takeRow(p);
    std::optional<TRow> next;
    if (p < pairs.size()) {
      // Looks ahead with a copy of the position, so the following row can be consulted here and
      // still gets its own turn in the loop.
      size_t q = p;
      next = takeRow(q);
    }
    const std::string& field = row.Field;
    if (Excluded(field)) continue;
    std::string label = FieldLabel(field);
    std::vector<TChangeRun> oldValue, newValue;

    std::string typeField = field;
    if (FRowTable == TRowTable::Log && Same(field, fldTarget) && next && Same(next->Field, fldTargetDate)) {
      // A named target is shown by its delivery date.
      if (!next->New.empty() && next->New != "0") row.New = next->New;
      if (!next->Old.empty() && next->Old != "0") row.Old = next->Old;
      // The values are now dates, so the type must come from the date field for them to be
      // formatted below.
      typeField = fldTargetDate;
    }
    const TFieldType type = fieldType(typeField);
    bool done = false;
    if (type == ftDate || type == ftDateTime) {
      row.Old = FormatDateText(row.Old, type == ftDateTime);
      row.New = FormatDateText(row.New, type == ftDateTime);
    } else if (FRowTable == TRowTable::Log) {
      if (Same(field, fldDiscuss) || Same(field, fldDiscussCmt) || Same(field, fldFlagCmt)) {
        // The raw value is a note number that means little to a reader, so the row shows a marker
        // in its place and no old value.
        label = Same(field, fldFlagCmt) ? "Flag" : "Discuss";
        newValue = MarkerValue(NoteMarker(row.New, row.Old));
        done = true;
      } else if (Same(field, fldCommentType)) {
        // Empty or unreadable kinds count as 0. A change from ctDiscuss to an empty value
        // therefore falls through to the old kind and reads "Discuss Note" with a cleared marker.
        const int64_t newKind = ToInteger(row.New).value_or(0), oldKind = ToInteger(row.Old).value_or(0);
        bool added = true;
        if (newKind == ctDiscuss) {
          label = "Discuss Note";
        } else if (newKind == ctFlag) {
          label = "Flag Note";
        } else if (oldKind == ctDiscuss || oldKind == ctFlag) {
          label = oldKind == ctDiscuss ? "Discuss Note" : "Flag Note";
          added = false;
        } else {
          label = "Note";
        }
        newValue = MarkerValue(added ? "<Added>" : "<Cleared>");
        done = true;
      }
    } else {
      // Attachments and relations read as one line with their other half.
      const bool attachment = FRowTable == TRowTable::Attach && Same(field, fldType);
      const bool relation = FRowTable == TRowTable::Related && Same(field, fldRelation);
      if (attachment || relation) {
        // A removed row has no new value, so its kind is taken from the old one.
        const std::string kindText = row.New.empty() ? row.Old : row.New;
        const double kind = NumberOf(kindText);
        std::string text;
        if (attachment) {
          label = "Attachment";
          text = kind != 0 ? "Copied from: " : "Linked to: ";
        } else {
          text = kind == 0 ? "Peer of " : kind == 1 ? "Child of " : kind == 2 ? "Parent of " : "";
        }
        const std::string& partner = attachment ? fldName : fldOtherID;
        // The partner's value completes the line if it is the very next row: a new relation of 1
        // followed by other item 42 reads "Child of 42".
        if (next && Same(next->Field, partner)) text += next->New.empty() ? next->Old : next->New;
        // Added when a present value was recorded, even an empty one (a
        // peer relation and a linked attachment record their kind 0 as
        // empty).
        if (row.HasNew) {
          newValue = MarkerValue("<Added>", text);
        } else {
          // For a removed row the sentence takes the place of the old value, so AddRow shows it
          // struck out behind its marker.
          row.Old = text;
        }
        oldValue = PlainValue(row.Old);
        if (!row.HasNew) newValue.clear();
        done = true;
      }
    }
    if (!done) {
      oldValue = PlainValue(row.Old);
      newValue = PlainValue(row.New);
    }
    // Called once a row is certain, so a record whose fields are all excluded leaves no empty
    // heading.
    StartChangeBlock();
    AddRow(label, oldValue, newValue);
  }
}

// Shows a long text with its removed and inserted parts marked. The section is looked up under
// field and then under fallback, and one without an "Inf=" line is skipped.
void TChangeInfoForm::RenderMemo(const std::string& table, const std::string& field, const std::string& label,
                                 const std::string& fallback) {
  std::string foundField = field;
  auto header = FSections.find(Upper(table + "." + field));
  if (header == FSections.end() && !fallback.empty()) {
    header = FSections.find(Upper(table + "." + fallback));
    foundField = fallback;
  }
  if (header == FSections.end()) return;
  const size_t infoLine = size_t(header->second) + 1;
  if (infoLine >= FMemoLines.size() || !StartsWithText(FMemoLines[infoLine], "Inf=")) return;
  const TMemoInfo info = ReadMemoInfo(FMemoLines[infoLine]);
  // Done before the check for an empty body, so NoteMarker can name the note even if its text
  // shows nothing.
  if (info.NoteID != 0) FNoteNumbers[std::to_string(info.NoteID)] = std::to_string(info.NoteNumber);

  // The text lines: as many as given, or up to the next section.
  std::vector<std::string> lines;
  for (size_t i = infoLine + 1; i < FMemoLines.size(); ++i) {
    if (info.Lines >= 0 ? int64_t(lines.size()) >= info.Lines : (!FMemoLines[i].empty() && FMemoLines[i][0] == '['))
      break;
    lines.push_back(FMemoLines[i]);
  }
  if (lines.empty()) return;

  // The text as stored, each line followed by CR LF, in characters; each
  // character gets its look.
  std::u32string text;
  std::vector<size_t> lineStarts;
  for (const auto& line : lines) {
    lineStarts.push_back(text.size());
    text += DecodeMemoText(line);
    // The break counts as two characters, and the positions in the "Inf=" line are applied to the
    // text with the breaks included.
    text += U"\r\n";
  }
  // One entry past the last line, so that lineStarts[l + 1] exists for the last line too.
  lineStarts.push_back(text.size());
  const int64_t length = int64_t(text.size());
  auto clampPosition = [length](int64_t position) { return std::clamp<int64_t>(position, 1, length + 1); };
  // 1-based: removed text from C + 1, inserted text after it; numbers past
  // the text are held to it.
  const int64_t context = std::clamp<int64_t>(info.Context, -1, length);
  // Each number is limited before they are added up, so huge values in a damaged memo cannot
  // overflow the sums below.
  const int64_t removed = std::clamp<int64_t>(info.Removed, 0, length);
  const int64_t inserted = std::clamp<int64_t>(info.Inserted, 0, length);
  // The ends are exclusive. With Context 4, Removed 3 and Inserted 5 in a text of 20 characters,
  // the bounds are 5, 8 and 13: characters 5 to 7 are removed and 8 to 12 inserted. The max calls
  // keep the bounds in order.
  const int64_t removedStart = clampPosition(context + 1);
  const int64_t removedEnd = std::max(removedStart, clampPosition(context + 1 + removed));
  const int64_t insertedEnd = std::max(removedEnd, clampPosition(context + 1 + removed + inserted));
  auto lookAt = [&](int64_t position) {   // 1-based
    if (position >= removedStart && position < removedEnd) return TChangeLook::Removed;
    if (position >= removedEnd && position < insertedEnd) return TChangeLook::Inserted;
    return TChangeLook::Plain;
  };

  std::vector<std::vector<TChangeRun>> shownLines;
  for (size_t l = 0; l < lines.size(); ++l) {
    std::vector<TChangeRun> runs;
    std::u32string piece;
    TChangeLook look = TChangeLook::Plain;
    // Closes the run collected so far under its look. It must run before look changes and once
    // more after the loop, or the last run of the line would be lost.
    auto flush = [&] {
      if (!piece.empty()) runs.push_back({EncodeMemoText(piece), look});
      piece.clear();
    };
    // The two characters taken off are the CR LF, since each line becomes a paragraph of its own.
    const size_t end = lineStarts[l + 1] - 2;   // without the line break
    for (size_t i = lineStarts[l]; i < end; ++i) {
      const TChangeLook at = lookAt(int64_t(i) + 1);
      if (at != look) {
        flush();
        look = at;
      }
      piece.push_back(text[i]);
    }
    flush();
    shownLines.push_back(std::move(runs));
  }
  // Dots show that the stored text is an excerpt. A missing AtStart stays -1 and adds none in
  // front, while a missing AtEnd stays 0 and adds them behind.
  if (info.AtStart == 0) shownLines.front().insert(shownLines.front().begin(), TChangeRun{"...", TChangeLook::Plain});
  if (info.AtEnd == 0) shownLines.back().push_back(TChangeRun{"...", TChangeLook::Plain});

  StartChangeBlock();
  std::string rowLabel = label.empty() ? FieldLabel(foundField) : label;
  if (info.NoteNumber > 0) {
    rowLabel += " " + std::to_string(info.NoteNumber);
    // A note counts as deleted when its whole text was stored, nothing was inserted and the
    // removed part covers all but the last line break. "Hello" has length 7 with its break, so
    // Removed = 5 matches.
    const bool whole = info.AtStart == -1 || (info.AtStart == 1 && info.AtEnd == 1);
    if (whole && info.Inserted == 0 && length == info.Removed + 2)
      shownLines.insert(shownLines.begin(), std::vector<TChangeRun>{TChangeRun{"<Deleted>", TChangeLook::Marker}});
  }
  // The first line shares its paragraph with the label; the others follow as Continued paragraphs
  // at the same indent. After a deletion the first line is the marker.
  AddRow(rowLabel, {}, shownLines.front());
  for (size_t l = 1; l < shownLines.size(); ++l)
    FDocument->push_back({TChangeParagraphKind::Continued, std::move(shownLines[l])});
}

// Adds what must stand above the next row: the title for the first row of the document, and a
// heading whenever the user or the trimmed time differs from the last row's. Records saved by one
// user at the same trimmed time thus share a heading.
void TChangeInfoForm::StartChangeBlock() {
  const double minute = FRecordTime > 0 ? TrimDateTime(false, FRecordTime) : FRecordTime;
  auto heading = [this, minute] {
    FDocument->push_back(
        {TChangeParagraphKind::Heading, {{HeadingTime(minute) + " edit by " + FRecordUser, TChangeLook::Heading}}});
    FDocument->push_back(
        {TChangeParagraphKind::Row,
         {{"Field", TChangeLook::Caption}, {"\t", TChangeLook::Plain}, {"Change", TChangeLook::Caption}}});
  };
  // The title goes in with the first row, so an item without visible changes gives an entirely
  // empty document.
  if (FDocument->empty()) {
    FDocument->push_back({TChangeParagraphKind::Title,
                          {{"Change History: " + FWorkRequestID + " " + FWorkRequestTitle, TChangeLook::Title}}});
    FDocument->push_back({TChangeParagraphKind::Blank, {}});
    heading();
  } else if (FRecordUser != FLastUser || minute != FLastTime) {
    FDocument->push_back({TChangeParagraphKind::Blank, {}});
    heading();
  }
  FLastUser = FRecordUser;
  FLastTime = minute;
}

// Puts the new value first and the old one struck out behind it, so Open changed to Closed reads
// "Closed  Open". With an old value alone a marker takes the place of the new one; with neither,
// the label stands by itself.
void TChangeInfoForm::AddRow(const std::string& label, const std::vector<TChangeRun>& oldValue,
                             const std::vector<TChangeRun>& newValue) {
  TChangeParagraph row{TChangeParagraphKind::Row, {{label, TChangeLook::Plain}, {"\t", TChangeLook::Plain}}};
  if (!newValue.empty()) {
    row.Runs.insert(row.Runs.end(), newValue.begin(), newValue.end());
  } else if (!oldValue.empty()) {
    row.Runs.push_back(FRowTable == TRowTable::Log ? TChangeRun{"<Cleared>", TChangeLook::Marker}
                                                   : TChangeRun{"<Deleted>", TChangeLook::Marker});
  }
  if (!oldValue.empty()) {
    row.Runs.push_back({"  ", TChangeLook::Plain});
    // Takes over the text alone: whatever look the run had, an old value is shown as Old.
    for (const auto& run : oldValue) row.Runs.push_back({run.Text, TChangeLook::Old});
  }
  FDocument->push_back(std::move(row));
}

void TChangeInfoForm::LoadDocument(const TChangeDocument& document) {
  QTextDocument* target = FRichEdit->document();
  target->clear();
  const qreal dpi = FRichEdit->logicalDpiX() > 0 ? FRichEdit->logicalDpiX() : 96;
  const QString family = FRichEdit->font().family();
  QTextCursor cursor(target);
  cursor.beginEditBlock();
  bool first = true;
  for (const auto& paragraph : document) {
    const QTextBlockFormat format = ParagraphFormat(paragraph.Kind, dpi);
    if (first) {
      // A cleared text document still has one empty block, so the first paragraph uses it;
      // inserting a block here would leave a blank line at the top.
      cursor.setBlockFormat(format);
      cursor.setBlockCharFormat(LookFormat(TChangeLook::Plain, family));
      first = false;
    } else {
      cursor.insertBlock(format, LookFormat(TChangeLook::Plain, family));
    }
    for (const auto& run : paragraph.Runs) cursor.insertText(ShownText(run.Text), LookFormat(run.Look, family));
  }
  cursor.endEditBlock();
  // Writing leaves the view's cursor where it happens to be, so it is moved to the start to show
  // the title.
  FRichEdit->moveCursor(QTextCursor::Start);
  // Remembered after the text is in place, so an exception on the way does not make the next
  // Refresh take the document as shown.
  FShownDocument = document;
}

void TChangeInfoForm::PrintDocument() {
  TButtonDown pressed(FPrintBtn);
  QPrinter& printer = KestroPrinter();
  printer.setDocName(windowTitle());
  FRichEdit->document()->print(&printer);
}

// ---------------------------------------------------------------------------

TChangeInfoForm* ChangeInfoForm() { return TheViewer; }

// With show false this merely updates a viewer that is already visible; when there is none, or it
// is hidden, nothing happens. Errors from building the form or opening the item end in a message
// box and do not reach the caller.
void OpenChangeHistory(const std::string& id, bool show) {
  try {
    if (!TheViewer) {
      if (!show) return;
      TheViewer = new TChangeInfoForm;
    } else if (!TheViewer->isVisible() && !show) {
      return;
    }
    TheViewer->OpenItem(id, show);
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Show Change History", error.what(), mtError, 0, mbOK);
  }
}
