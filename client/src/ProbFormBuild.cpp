// The work-request window's widgets: the header, the form panel and the
// pages, the text menu, the menus with their hints and shortcuts, the tool
// bar and the status bar. What they do is in ProbForm.cpp.
#include "client/CommandNames.h"
#include "client/ProbForm.h"

#include "client/EditUtils.h"
#include "client/Session.h"
#include "client/StandardMenus.h"
#include "client/TextMenu.h"
#include "controls/AppHandlers.h"
#include "controls/DataLink.h"
#include "controls/KestroImage.h"
#include "controls/FormPanel.h"
#include "controls/LookupCombo.h"
#include "controls/RequestPictures.h"
#include "controls/StatusBars.h"
#include "controls/TabControls.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// Builds from the top down: header, form panel, pages, then the small buttons and the text menu
// that need those controls. FDataLog and FDataComments must exist beforehand, as the edits are
// bound to them here. The order in which pages are added fixes their indexes, which other code
// relies on.
void TProbForm::BuildWindow() {
  auto* central = new QWidget(this);
  central->setObjectName("MainPanel");
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  // Header: id, title, priority, days open.
  auto* header = new QWidget(central);
  header->setObjectName("HeaderPanel");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  FIDText = new QLabel(header);
  FIDText->setObjectName("log_ID");
  FIDText->setMinimumWidth(48);
  FIDText->setAlignment(Qt::AlignCenter);
  FIDText->setStyleSheet("color: maroon; font-weight: bold;");
  FTitle = new TKestroDBEdit(header);
  FTitle->setObjectName("Log_TITLE");
  FTitle->SetDataSource(FDataLog);
  FTitle->SetDataField(fldTitle);
  // The title's caption; the field rules rename it with the field.
  auto* titleLabel = new QLabel("Title", header);
  titleLabel->setObjectName("TitleLabel");
  titleLabel->setBuddy(FTitle);
  FTitle->SetDisplayLabel(titleLabel);
  auto* priorityLabel = new QLabel("Priority", header);
  FPriority = new TKestroDBComboEdit(header);
  FPriority->setObjectName("Log_PRIORITY");
  FPriority->setMaximumWidth(100);
  // The lookup cache may be absent; the combo is then left without a table cache but is still
  // bound to its field.
  if (TVeskLookupCache* cache = ClientHost().LookupCache()) FPriority->SetTableCache(&cache->GetCache("Priority"));
  FPriority->SetDataSource(FDataLog);
  FPriority->SetDataField(fldPriority);
  auto* daysLabel = new QLabel("Days Open", header);
  FDaysOpen = new TKestroDBEdit(header);
  FDaysOpen->setObjectName("Log_Days_Open");
  FDaysOpen->setMaximumWidth(60);
  FDaysOpen->setReadOnly(true);
  FDaysOpen->SetDataSource(FDataLog);
  FDaysOpen->SetDataField(fldDaysOpen);
  row->addWidget(FIDText);
  row->addWidget(titleLabel);
  // The stretch of 1 gives the title all the spare width; the other header controls are added
  // without one.
  row->addWidget(FTitle, 1);
  row->addWidget(priorityLabel);
  row->addWidget(FPriority);
  row->addWidget(daysLabel);
  row->addWidget(FDaysOpen);
  layout->addWidget(header);

  // The form panel from the request-form layout.
  FFormPanel = new TVeskFormPanel(central);
  FFormPanel->setObjectName("FormPanel");
  FFormPanel->setMinimumHeight(151);
  FFormPanel->SetDatasource(FDataLog);
  layout->addWidget(FFormPanel);

  // The five pages, on the owner-drawn page control: the active and the
  // inactive tabs in their own colours, a tagged page's caption in maroon.
  FPages = new TExtPageControl(central);
  FPages->setObjectName("TabbedMemos");
  FPages->SetTaggedCaptionColor(QColor(0x80, 0, 0));
  // Each memo page: the memo, and under it who wrote it and when (read-only).
  struct TMemoPage {
    // Page, Memo, AuthorEdit and DateEdit are object names for widgets, while Field, AuthorField
    // and DateField name fields of Source. All three edits of a page read the same source.
    const char* Page;
    const char* Memo;
    TDataSource* Source;
    std::string Field;
    const char* AuthorEdit;
    std::string AuthorField;
    const char* DateEdit;
    std::string DateField;
  };
  // Builds one page at the end of FPages and hands the memo and the author edit back through the
  // reference parameters, so the caller's members point to them.
  auto memoPage = [this](const TMemoPage& p, TKestroDBMemo*& memo, TKestroDBEdit*& author) {
    auto* page = new QWidget(FPages);
    page->setObjectName(p.Page);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(2, 2, 2, 2);
    box->setSpacing(2);
    memo = new TKestroDBMemo(page);
    memo->setObjectName(p.Memo);
    memo->SetDataSource(p.Source);
    memo->SetDataField(p.Field);
    box->addWidget(memo, 1);
    auto* stamp = new QHBoxLayout;
    stamp->setContentsMargins(0, 0, 0, 0);
    // The date edit is kept only in this local pointer; the page owns the widget, and its object
    // name is what is left to find it by.
    TKestroDBEdit* date = nullptr;
    // Each tuple carries the address of the pointer to fill, so the author edit lands in the
    // caller's member and the date edit in the local one while both share the same set-up.
    for (auto [name, field, edit] :
         {std::tuple{p.AuthorEdit, p.AuthorField, &author}, std::tuple{p.DateEdit, p.DateField, &date}}) {
      *edit = new TKestroDBEdit(page);
      (*edit)->setObjectName(name);
      (*edit)->SetDataSource(p.Source);
      (*edit)->SetDataField(field);
      (*edit)->SetReadOnly(true);
      (*edit)->setMinimumWidth(150);
      (*edit)->setMaximumWidth(180);
      stamp->addWidget(*edit);
    }
    stamp->addStretch(1);
    box->addLayout(stamp);
    // The tab is added with an empty caption, which has to be written later, as RefreshAttachments
    // does for the attachments tab.
    FPages->addTab(page, QString());
  };
  // Added first, so the description has index 0; the focus handler below counts on 0, 1 and 2
  // being description, notes and resolution.
  memoPage({"DescPage", "Log_DESCRIPT", FDataLog, fldDescription, "Log_Desc_Author", fldDescAuthor, "Log_UPDATED",
            fldDescDate},
           FDescription, FDescAuthor);
  // The one memo page bound to FDataComments; the description and the resolution are fields of the
  // request row itself.
  memoPage({"NotesPage", "Com_COMMENT", FDataComments, fldComments, "Com_UPDATED_BY", fldLogCmtUpdatedBy, "Com_DATE",
            fldCommentDate},
           FNotes, FNoteAuthor);
  // Takes the page by its index, so it must come after the notes page is added and before anything
  // could be put in front of it.
  BuildNotesPage(FPages->widget(1));
  memoPage({"ResPage", "Log_RESOLUTION", FDataLog, fldResolution, "Log_RES_UPDBY", fldResAuthor, "Log_RES_UPDATE",
            fldResUpdate},
           FResolution, FResAuthor);
  BuildRelatedPage();
  // Has to stay the last of the five: AttachPageIndex in ProbFormAttach.cpp is 4 and is used for
  // the tab's caption and for turning to the page after a drop.
  BuildAttachmentsPage();
  // Connected after the pages are added, so the change of page sent when the first tab goes in
  // does not reach this handler.
  connect(FPages, &QTabWidget::currentChanged, this, [this](int index) {
    // Switching pages focuses the page's memo.
    QWidget* memo = index == 0   ? static_cast<QWidget*>(FDescription)
                    : index == 1 ? static_cast<QWidget*>(FNotes)
                    : index == 2 ? static_cast<QWidget*>(FResolution)
                                 : nullptr;
    // The related and attachments pages have no memo here and leave the focus alone. A page change
    // while the window is hidden does not move the focus either.
    if (memo && isVisible()) memo->setFocus();
  });
  layout->addWidget(FPages, 1);
  setCentralWidget(central);
  // Both the memo and its viewport are watched, because in a Qt scroll area the mouse events go to
  // the viewport while the keys go to the widget itself. With one of the two left out, the
  // window's event filter would miss half of them.
  for (TKestroDBMemo* memo : {FDescription, FNotes, FResolution}) {
    memo->installEventFilter(this);
    memo->viewport()->installEventFilter(this);
  }
  FDaysOpen->installEventFilter(this);
  // The date details button inside the Days Open edit.
  auto* details = new QToolButton(FDaysOpen);
  details->setObjectName(btDateDetails);
  details->setText("...");
  // Without focus of its own, the button can be clicked while the focus stays in the control being
  // edited.
  details->setFocusPolicy(Qt::NoFocus);
  SetControlHint(details, "Opens work request date details");
  details->setFixedWidth(16);
  DockButtonInEdit(details, FDaysOpen);
  // The right margin of 16 equals the button's fixed width, so the text ends where the button
  // begins instead of running under it.
  FDaysOpen->setTextMargins(0, 0, 16, 0);
  connect(details, &QToolButton::clicked, this, [this] { RunGuarded([this] { DateDetailsClick(); }); });

  // The focus marker beside the active edit or combo of the form panel.
  auto* marker = new TKestroImage(FFormPanel);
  marker->setObjectName("CursorImage");
  QImage arrow(8, 12, QImage::Format_ARGB32);
  arrow.fill(Qt::transparent);
  {
    // The painter lives in a block of its own, so it is finished with the image before the image
    // is handed to the marker.
    QPainter painter(&arrow);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 0, 0));
    // A triangle with its tip at the right: the left edge runs from 0 to 11 and the tip is at x 7,
    // which just fills the 8 by 12 picture.
    painter.drawPolygon(QPolygon({QPoint(0, 0), QPoint(7, 6), QPoint(0, 11)}));
  }
  marker->SetPicture(arrow);
  marker->setFixedSize(8, 12);
  // Starts hidden, and FCursorImage is kept so the marker can be placed and shown later.
  marker->hide();
  FCursorImage = marker;
  // The info button shown over a lookup combo that holds a known value.
  FInfoButton = new QToolButton(FFormPanel);
  FInfoButton->setObjectName("InfoButton");
  FInfoButton->setText("i");
  // Taking no focus matters here: the button serves the combo it lies over, and a click must not
  // pull the focus out of it.
  FInfoButton->setFocusPolicy(Qt::NoFocus);
  FInfoButton->setFixedSize(14, 12);
  FInfoButton->setToolTip("Shows the detail of the value");
  FInfoButton->hide();
  connect(FInfoButton, &QToolButton::clicked, this, [this] { RunGuarded([this] { InfoClick(); }); });
  // Comes last because it attaches the menu to the memos, the title and the priority combo, which
  // must all exist by then.
  BuildTextMenu();
}

// Sets up one popup menu shared by five controls. As the menu is not tied to one of them, its
// callbacks receive the control they are to act on.
void TProbForm::BuildTextMenu() {
  FTextMenu = new MyPopUpTextMenu(this);
  FTextMenu->setObjectName("TextMenu");
  // A plain pointer to the table; FTabLog keeps the ownership, so the table has to stay alive as
  // long as the menu may use it.
  FTextMenu->RulesTable = FTabLog.get();
  // The question is passed by reference, so DeleteTextQuestion can change the text the menu goes
  // on to use.
  FTextMenu->OnDeleteText = [this](QWidget* control, std::string& question) { DeleteTextQuestion(control, question); };
  FTextMenu->OnTableSetup = [this](QWidget* control) { TableButtonClick(control); };
  FTextMenu->OnRulesSetup = [this](QWidget* control) { Rules1Click(control); };
  // The state of the table properties item depends on the moment, so it is brought up to date at
  // each popup instead of once here.
  FTextMenu->OnAfterPopup = [this](MyPopUpTextMenu*) { UpdateTablePropertiesItems(); };
  FTextProperties = AddTablePropertiesItem(*FTextMenu, nullptr);
  FTextProperties->setObjectName(pmTableProperties);
  connect(FTextProperties, &QAction::triggered, this, [this] { RunGuarded([this] { TablePropertiesClick(); }); });
  for (QWidget* control :
       {static_cast<QWidget*>(FDescription), static_cast<QWidget*>(FNotes), static_cast<QWidget*>(FResolution),
        static_cast<QWidget*>(FTitle), static_cast<QWidget*>(FPriority)})
    FTextMenu->AttachTo(control);
}

// Makes one action, wires it and files it in FItems by name. A null menu gives an action without a
// menu entry, as the tool bar needs; an empty handler leaves it unconnected, so that it can be
// wired elsewhere. The action is returned so the caller can add to it, such as hiding it or making
// it checkable.
QAction* TProbForm::AddItem(QMenu* menu, const std::string& name, const QString& caption, const QString& hint,
                            const QKeySequence& shortcut, std::function<void()> handler) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QString::fromStdString(name));
  if (!hint.isEmpty()) {
    // A hint may have two parts divided by a bar. "Save|Saves changes to this record" gives the
    // tooltip "Save" and puts the longer sentence in the status bar.
    action->setStatusTip(GetLongHint(hint));
    action->setToolTip(GetShortHint(hint));
  }
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  if (handler)
    connect(action, &QAction::triggered, this, [this, handler] {
      // Nothing thrown by a handler may pass into Qt's signal code, so the catch takes every kind
      // of exception.
      try {
        handler();
      } catch (...) {
        // A value a field does not take is told once, in the field's words,
        // and its control takes the focus back.
        ReportDataControlError(this, "Error");
      }
    });
  if (menu) menu->addAction(action);
  // Menu items and tool buttons share this map, so their names must differ: a second action with
  // the same name would replace the first one here, though both would go on existing.
  FItems[name] = action;
  return action;
}

// Fills the menu bar from left to right and then the tool bar. The menus come first because the
// Cut, Copy and Paste buttons act through the menu items of the same purpose. Items given an empty
// handler are wired later in this method or by the shared set-up.
void TProbForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  // The name is set on the menu and also on its action, so a search by object name can find
  // either; subMenu names the menu alone.
  auto topMenu = [&](const char* name, const QString& caption, const QString& hint) {
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(name);
    menu->menuAction()->setObjectName(name);
    menu->menuAction()->setStatusTip(hint);
    return menu;
  };
  auto subMenu = [&](QMenu* parent, const char* name, const QString& caption, const QString& hint) {
    QMenu* menu = parent->addMenu(caption);
    menu->setObjectName(name);
    menu->menuAction()->setStatusTip(GetLongHint(hint));
    return menu;
  };
  // File
  QMenu* file = topMenu("File1", "&File", "Create, edit, save, send, log in, or close Work Request");
  QMenu* newMenu = subMenu(file, "NewMenu1", "&New", "New Work Request|Creates a new Work Request");
  AddItem(newMenu, cmNew, "New &Work Request", "New Work Request|Creates a new Work Request", Qt::Key_Insert,
          [this] { NewRecord(); });
  AddItem(newMenu, cmNewPeer, "New &Peer", "Creates a new child Work Request that is a peer of the current request",
          QKeySequence(Qt::SHIFT | Qt::Key_Insert), [this] { NewRelated(pkPeer); });
  AddItem(newMenu, cmNewChild, "New &Child", "Creates a new child Work Request that is a child of the current request",
          QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Insert), [this] { NewRelated(pkChild); });
  // Hidden rather than left out: the action still exists and stays in FItems, so it can be found
  // and shown by name.
  AddItem(newMenu, cmNewParent, "New P&arent",
          "Creates a new child Work Request that is a parent of the current request", {},
          [this] { NewRelated(pkParent); })
      ->setVisible(false);
  QMenu* duplicate =
      subMenu(file, "Duplicate1", "D&uplicate", "Creates a new copy of the Work Request with or without relationships");
  // The -1 stands where the other three pass a kind of relationship, and asks for a copy with
  // none.
  AddItem(duplicate, "DuplicateRequest1", "Duplicate &Work Request", "Creates a new copy of the Work Request", {},
          [this] { Duplicate1Click(-1); });
  AddItem(duplicate, "DuplicatePeer1", "Duplicate as &Peer", "Creates a new copy of the Work Request that is a peer",
          QKeySequence(Qt::CTRL | Qt::Key_Insert), [this] { Duplicate1Click(pkPeer); });
  AddItem(duplicate, "DuplicateChild1", "Duplicate as &Child", "Creates a new copy of the Work Request that is a child",
          QKeySequence(Qt::ALT | Qt::Key_Insert), [this] { Duplicate1Click(pkChild); });
  AddItem(duplicate, "DuplicateParent1", "Duplicate as P&arent",
          "Creates a new copy of the Work Request that is a parent", {}, [this] { Duplicate1Click(pkParent); })
      ->setVisible(false);
  file->addSeparator();
  AddItem(file, cmViewDetail, "&View Detail...", "Open Detail|Shows the Work Request detail information",
          QKeySequence(Qt::CTRL | Qt::Key_D), [this] { ViewDetail(); });
  AddItem(file, pmEdit, "&Edit", "Edit|Edits this record", Qt::Key_F9, [this] { EditButtonClick(); });
  // F2, and the desktop's own Save keys beside it.
  AddItem(file, cmSave, "&Save", "Save|Saves changes to this record", Qt::Key_F2, [this] { SaveButtonClick(); })
      ->setShortcuts(QList<QKeySequence>{QKeySequence(Qt::Key_F2)} + QKeySequence::keyBindings(QKeySequence::Save));
  AddItem(file, cmCancel, "&Cancel", "Cancel changes|Cancels changes to this record", Qt::Key_Escape,
          [this] { CancelButton1Click(); });
  AddItem(file, cmDelete, "&Delete",
          "Delete Work Request|Permanently deletes the Work Request (Restricted to System Users)", {},
          [this] { Delete1Click(); });
  file->addSeparator();
  AddItem(file, "PrinterSetup1", "P&rinter Setup...", "Setup Printer|Selects printer and printer options", {},
          [this] { PrinterSetup1Click(); });
  AddItem(file, cmPrint, "&Print", "Print|Prints the Work Request", QKeySequence(Qt::CTRL | Qt::Key_P),
          [this] { Print1Click(); });
  // The hint names what the items below reach: Application opens the report
  // with the program the desktop associates with its kind of file.
  QMenu* sendTo = subMenu(file, "SendTo1", "Sen&d To",
                          "Sends text to a file, the associated application, the Clipboard, or to mail recipient(s)");
  AddItem(sendTo, "ToFile1", "&File...", "Sends text to a file", {}, [this] { ToFile1Click(); });
  AddItem(sendTo, "ToApplication1", "&Application", "Opens the default report using the associated application", {},
          [this] { ToApplication1Click(); });
  AddItem(sendTo, "ToClipboard1", "&Clipboard", "Sends text to the Clipboard", {}, [this] { ToClipboard1Click(); });
  AddItem(sendTo, cmMailRecipient, "&Mail Recipient",
          "Mail Work Request|Sends Work Request details to mail recipient(s)", {}, [this] { MailButtonClick(); });
  file->addSeparator();
  AddItem(file, "Login1", "&Log In...", "Log in as another user", {}, [this] { Login1Click(); });
  file->addSeparator();
  AddItem(file, "Close1", "&Close", "Close|Closes this window", QKeySequence(Qt::ALT | Qt::Key_F4),
          [this] { Close1Click(); });

  // Edit: the shared set-up wires Undo, Cut, Copy, Paste and Select All to
  // the focused control.
  QMenu* edit = topMenu(mnEdit, "&Edit", "Cut, copy, or paste selection");
  AddItem(edit, cmUndo, "&Undo", "Undo|Undo last edit", QKeySequence(Qt::CTRL | Qt::Key_Z), {});
  edit->addSeparator();
  AddItem(edit, cmCut, "Cu&t", "Cut|Cuts the selection and puts it on the Clipboard",
          QKeySequence(Qt::CTRL | Qt::Key_X), {});
  AddItem(edit, cmCopy, "&Copy", "Copy|Copies the selection and puts it on the Clipboard",
          QKeySequence(Qt::CTRL | Qt::Key_C), {});
  AddItem(edit, cmPaste, "&Paste", "Paste|Inserts the contents of the Clipboard", QKeySequence(Qt::CTRL | Qt::Key_V),
          {});
  AddItem(edit, "SelectAll1", "Select &All", "Selects all text", QKeySequence(Qt::CTRL | Qt::Key_A), {});
  edit->addSeparator();
  AddItem(edit, "Find1", "&Find...", "Find|Search for a record with the specified text",
          QKeySequence(Qt::CTRL | Qt::Key_F), [this] { Find1Click(false); });
  // A hidden action's shortcut is not active in Qt, so this F3 does not clash with the one on the
  // tool bar's Find Next button. Making the item visible would leave two live actions on one key,
  // and Qt would then run neither. The same holds for F4 and Find Prior.
  AddItem(edit, "FindNext1", "Find &Next", "Find Next|Search forward for the next matching record", Qt::Key_F3, [this] {
    FindNext1Click();
  })->setVisible(false);
  AddItem(edit, "FindPrior1", "Find P&rior", "Find Prior|Searches backward for the next matching record", Qt::Key_F4,
          [this] { FindPrior1Click(); })
      ->setVisible(false);
  AddItem(edit, "Replace1", "R&eplace...", "Replace|Replaces text in the Work Request",
          QKeySequence(Qt::CTRL | Qt::Key_H), [this] { Find1Click(true); });

  // View
  QMenu* view = topMenu("View1", "&View", "Change display options");
  QAction* toolbar = AddItem(view, cmToolBar, "&Toolbar", "Shows or hides the toolbar", {}, {});
  QAction* statusbar = AddItem(view, cmStatusBar, "&Status Bar", "Shows or hides the status bar", {}, {});
  AddItem(view, cmLargeButtons, "&Large Buttons", "Shows large tool buttons", {}, {})->setVisible(false);
  // Both bars are shown at the start, so both items begin checked.
  for (QAction* item : {toolbar, statusbar}) {
    item->setCheckable(true);
    item->setChecked(true);
  }
  view->addSeparator();
  AddItem(view, "Refresh1", "&Refresh", "Refresh|Refreshes the current view", Qt::Key_F5, [this] { Refresh1Click(); });
  QMenu* zoom = subMenu(view, "ZoomMenu", "&Zoom", "Scales the window");
  // Kept in a member so that the zoom items can be reached again after this method.
  ZoomMenu = zoom;
  for (int percent : {100, 125, 150, 175}) {
    // The ampersand stands before a different digit in each caption, so the access keys are 1, 2,
    // 5 and 7. With the mark in front of the leading 1 in all four, they would share one key.
    const QString caption = percent == 100 ? "&100%" : percent == 125 ? "1&25%" : percent == 150 ? "1&50%" : "1&75%";
    // Made without a handler, because ZoomClick needs the action itself, and that exists only once
    // AddItem has returned. The names run from Zoom100 to Zoom175.
    QAction* item = AddItem(zoom, "Zoom" + std::to_string(percent), caption, {}, {}, {});
    item->setCheckable(true);
    // Only 100% begins checked. The four are not in an exclusive action group, so a click by
    // itself does not uncheck the others.
    item->setChecked(percent == 100);
    connect(item, &QAction::triggered, this, [this, item] { ZoomClick(item); });
  }

  // Format
  QMenu* format = topMenu("Format1", "F&ormat", "Format data display settings");
  QAction* bold = AddItem(format, cmBoldFont, "&Bold Font", "Sets bold or regular characters", {}, {});
  bold->setCheckable(true);
  bold->setChecked(true);
  // Connected by hand because Qt flips the check before it sends triggered. From the checked
  // start, a click unchecks the item, the toggle checks it again, and BoldFont1Click runs with the
  // state from before the click. The toggle sends no further triggered, so the handler does not
  // call itself.
  connect(bold, &QAction::triggered, this, [this] {
    // The check has already toggled: apply the state it now shows.
    Item(cmBoldFont)->toggle();
    BoldFont1Click();
  });

  // Record
  QMenu* record = topMenu("Record1", "&Record", "Advance to selected request");
  AddItem(record, "First1", "&First", "First Record|Move to the first record", {}, [this] { First1Click(); });
  AddItem(record, "Previous1", "&Prior", "Prior Record|Move to the prior record", Qt::Key_PageUp,
          [this] { Previous1Click(); });
  AddItem(record, "Next1", "&Next", "Next Record|Move to the next record", Qt::Key_PageDown, [this] { Next1Click(); });
  AddItem(record, "Last1", "&Last", "Last Record|Move to the last record", {}, [this] { Last1Click(); });
  record->addSeparator();
  AddItem(record, "Goto1", "&Goto", "Enter ID|Type Work Request ID and press enter", QKeySequence(Qt::CTRL | Qt::Key_G),
          [this] { Goto1Click(); });

  // Tools: the shared set-up adds Options...
  QMenu* toolsMenu = topMenu("Tools1", "&Tools", "Open Project Tree or Set Flags");
  AddItem(toolsMenu, "Discuss1", "&Discuss...", "Discuss Note|Add or clear a note for group discussion", {},
          [this] { DiscussBtnClick(); });
  AddItem(toolsMenu, "Flags1", "&Flags...", "Flag Note|Add or edit a note for specific \"Flagged\" people", {},
          [this] { FlagButtonClick(); });
  toolsMenu->addSeparator();
  AddItem(toolsMenu, "ProjectTree1", "&Project Tree...", "Open Project Tree|Opens tree view of related work requests",
          {}, [this] { TreeButtonClick(); });
  AddItem(toolsMenu, "ChangeHistory1", "Change &History...",
          "Open History|Shows the history of edits made to the work request", {}, [this] { ChangeHistory1Click(); });

  // Admin and Window are filled by the shared set-up.
  topMenu("Admin1", "&Admin", "Set up field values, field rules, and register users.");
  // Created empty at this point to hold the place between Tools and Help, since menus stand in the
  // bar in the order they are added.
  topMenu("Window", "&Window", "Open the selected window");
  QMenu* help = topMenu("Help1", "&Help", "Displays Usage Notes or information about Kestro");
  AddItem(help, "Notes1", "Usage &Notes...", "Shows Usage Notes", {}, [this] { Notes1Click(); });
  help->addSeparator();

  // The tool bar: New, Edit, Save, Cancel, the move buttons, Mail and the goto box.
  auto* tools = new QToolBar(this);
  tools->setObjectName("ToolPanel");
  tools->setMovable(false);
  addToolBar(tools);
  // Makes the action through AddItem, so tool buttons get the same hints, error reporting and
  // FItems entry as menu items, but with no menu to go into.
  auto button = [&](const std::string& name, const QString& caption, const QString& hint, QStyle::StandardPixmap icon,
                    std::function<void()> handler) {
    QAction* action = AddItem(nullptr, name, caption, hint, {}, std::move(handler));
    action->setIcon(QApplication::style()->standardIcon(icon));
    tools->addAction(action);
    return action;
  };
  // Checkable, so the button can stay pressed in. Qt flips the check on each click before the
  // handler runs, so the look does not by itself prove that a new record was begun.
  button(btNew, "New", "New|Creates a new record", QStyle::SP_FileIcon, [this] { NewRecord(); })->setCheckable(true);
  button(btEdit, "Edit", "Edit|Edits this record", QStyle::SP_FileDialogContentsView, [this] {
    EditButtonClick();
  })->setCheckable(true);
  button(btSave, "Save", "Save|Saves changes to this record", QStyle::SP_DialogSaveButton,
         [this] { SaveButtonClick(); });
  button(btCancel, "Cancel", "Cancel changes|Cancels changes to this record", QStyle::SP_DialogCancelButton,
         [this] { CancelButton1Click(); });
  tools->addSeparator();
  // Each entry names the button and the menu item it stands for. The edit commands are wired to
  // the menu items, so the buttons need no clipboard code and follow whatever those items do.
  for (auto [name, caption, hint, item, icon] :
       {std::tuple{btCut, "Cut", "Cut|Cuts the selection and puts it on the Clipboard", cmCut, QStyle::SP_TrashIcon},
        std::tuple{btCopy, "Copy", "Copy|Copies the selection and puts it on the Clipboard", cmCopy,
                   QStyle::SP_FileLinkIcon},
        std::tuple{btPaste, "Paste", "Paste|Inserts the contents of the Clipboard", cmPaste,
                   QStyle::SP_DialogApplyButton}}) {
    // Holds the name in a string of its own: a structured binding cannot be captured by a lambda
    // before C++20, and the handler needs the name long after the loop has ended.
    const std::string through = item;
    QAction* action = button(name, caption, hint, icon, [this, through] {
      // The item is looked up at the click and not while building, so an action put under that
      // name later is the one used; if there is none, the click does nothing.
      if (QAction* menuItem = Item(through)) menuItem->trigger();
    });
    // The style has no pictures for these: they show their captions.
    action->setIcon(QIcon());
    // The tool bar makes the widget when the action is added, so it can be asked for only after
    // the helper has returned.
    if (auto* shown = qobject_cast<QToolButton*>(tools->widgetForAction(action)))
      shown->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  tools->addSeparator();
  button("FirstButton", "First", "First Record|Move to the first record", QStyle::SP_MediaSkipBackward,
         [this] { First1Click(); });
  button("PriorButton", "Prior", "Prior Record|Move to the prior record", QStyle::SP_MediaSeekBackward,
         [this] { Previous1Click(); });
  button("NextButton", "Next", "Next Record|Move to the next record", QStyle::SP_MediaSeekForward,
         [this] { Next1Click(); });
  button("LastButton", "Last", "Last Record|Move to the last record", QStyle::SP_MediaSkipForward,
         [this] { Last1Click(); });
  tools->addSeparator();
  button(btPrint, "Print", "Print|Prints the Work Request", QStyle::SP_FileDialogDetailedView,
         [this] { Print1Click(); });
  button(btMail, "Mail", "Mail Work Request|Sends Work Request details to mail recipient(s)", QStyle::SP_DirLinkIcon,
         [this] { MailButtonClick(); });
  tools->addSeparator();
  button("FindButton", "Find", "Find|Search for a record with the specified text", QStyle::SP_FileDialogContentsView,
         [this] { Find1Click(false); });
  // F3 and F4 reach the buttons: the menu's Find Next and Find Prior are not shown.
  button("FindNextButton", "Find Next", "Find Next|Search forward for the next matching record", QStyle::SP_ArrowDown,
         [this] { FindNext1Click(); })
      ->setShortcut(Qt::Key_F3);
  // Carries the live F4, as the menu item with the same key is hidden.
  button("FindPriorButton", "Find Prior", "Find Prior|Searches backward for the next matching record",
         QStyle::SP_ArrowUp, [this] { FindPrior1Click(); })
      ->setShortcut(Qt::Key_F4);
  tools->addSeparator();
  auto* gotoPanel = new QWidget(tools);
  gotoPanel->setObjectName("GotoPanel");
  // The panel has no layout, so its parts are placed by hand. The label spans 6 to 34 and the box
  // 36 to 76, within the width of 80; the box's bottom at 20 stays within the height of 22. A
  // wider caption needs all of these changed together.
  gotoPanel->setFixedSize(80, 22);
  auto* gotoLabel = new QLabel("Goto", gotoPanel);
  gotoLabel->setGeometry(6, 4, 28, 17);
  FGotoID = new QLineEdit(gotoPanel);
  FGotoID->setObjectName("GotoID");
  FGotoID->setGeometry(36, 4, 40, 16);
  // The smaller font lets the text fit the box's height of 16.
  for (QWidget* small : {static_cast<QWidget*>(gotoLabel), static_cast<QWidget*>(FGotoID)}) {
    QFont font = small->font();
    font.setPointSize(7);
    small->setFont(font);
  }
  SetControlHint(FGotoID, "Enter ID|Type Work Request ID and press enter");
  // No signal of the box is connected here; its keys reach the window through the event filter.
  FGotoID->installEventFilter(this);
  tools->addWidget(gotoPanel);
}

// Sets up three extra panels with one picture each: the flag in panel 0, the clock in 1 and the
// discussion mark in 2. Pictures and widths are both given by these numbers, so they have to be
// changed together.
void TProbForm::BuildStatusBar() {
  auto* status = new TVeskStatus(this);
  status->setObjectName("StatusPanel");
  status->setFixedHeight(20);
  QFont font = status->font();
  font.setPointSize(8);
  status->setFont(font);
  SetStatusBar(status);
  // Asks for all three panels before any of them is given a picture or a width by its index.
  status->SetOptions(ShowAuxPanel1 | ShowAuxPanel2 | ShowAuxPanel3);
  const QPixmap flag = FlagPicture();
  const QPixmap clock = ClockPicture();
  const QPixmap discuss = DiscussPicture();
  status->SetPanelImages(0, {flag});
  status->SetPanelImages(1, {clock});
  status->SetPanelImages(2, {discuss});
  // The width follows the picture with 10 to spare, so a flag 16 wide gives a panel of 26. The
  // clock's panel has a fixed 24 instead, which a wider clock picture would not stretch.
  status->SetPanelWidth(status->GetAuxPanel(0), flag.width() + 10);
  status->SetPanelWidth(status->GetAuxPanel(1), 24);
  status->SetPanelWidth(status->GetAuxPanel(2), discuss.width() + 10);
}
