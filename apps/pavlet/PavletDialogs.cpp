// The intake's dialogs.
#include "PavletDialogs.h"

#include "intake/IntakeSession.h"

#include "controls/ModalDialogs.h"
#include "data/MailText.h"
#include "data/VeskUtil.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"
#include "platform/QtText.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Where the Field Defaults page judges its values: the intake's own session
// on the dialog's database, so a default the page takes is one a request
// takes.
using TFieldDefaultsSession = TIntakeLookupSession;

}   // namespace

// Builds the rows in three passes: labels are gathered from the rules table, the fields of the log
// table are filtered and paired with a label, and the result is sorted by label. The loop over the
// fields starts at 1, so the field at index 0 gets no row. Exceptions from opening the tables are
// not caught here; FillFieldDefaults catches them and shows their text.
std::vector<TFieldDefaultRow> FieldDefaultRows(TDatabase& database) {
  std::vector<TFieldDefaultRow> rows;
  TTable log(&database);
  log.SetTableName(tblLog);
  log.Open();
  // Labels of the Rules rows of table LOG.
  TStringList labels;
  {
    TTable rules(&database);
    rules.SetTableName(tblRules);
    rules.Open();
    for (rules.First(); !rules.Eof(); rules.Next()) {
      if (!SameText(TrimBlanks(rules.FieldByName(fldRuleTableName).AsString()), "LOG")) continue;
      // The key is trimmed, upper-cased and passed through MapName before it is stored, since the
      // field loop below looks labels up by upper-cased field name.
      std::string name = UpperCase(TrimBlanks(rules.FieldByName(fldRuleFieldName).AsString()));
      MapName(name);
      const std::string label = TrimBlanks(rules.FieldByName(fldRuleLabel).AsString());
      // The first rule with a label wins: a later one for the same field is ignored, and a rule
      // with a blank label does not take the place of one that follows.
      if (!label.empty() && labels.IndexOfName(name) < 0) labels.Add(name + "=" + label);
    }
  }
  for (int i = 1; i < log.FieldCount(); ++i) {
    const TField& field = log.Fields(i);
    const TFieldType type = field.DataType();
    // Only text and the two integer types can have a default here; a field of another type gets no
    // row.
    if (type != ftString && type != ftSmallint && type != ftInteger) continue;
    const std::string& name = field.FieldName();
    // These five fields are left out even though their type may pass the test above, so no default
    // can be entered for them on the page.
    if (SameText(name, fldDiscussCmt) || SameText(name, fldFlagCmt) || SameText(name, fldCheckCmt) ||
        SameText(name, fldApproved) || SameText(name, fldApproveBy))
      continue;
    std::string label = labels.Values(UpperCase(name));
    // Without a label from the rules, one is made from the field name, so a field is not dropped
    // for want of a rule.
    if (label.empty()) label = FieldNameToLabel(name);
    rows.push_back({name, label});
  }
  // The sort is stable, so fields whose labels compare equal stay in the order of the table.
  std::stable_sort(rows.begin(), rows.end(), [](const TFieldDefaultRow& a, const TFieldDefaultRow& b) {
    return CompareText(a.Label, b.Label) < 0;
  });
  return rows;
}

std::string AcceptedSubjectsText(const std::vector<std::string>& databases) {
  if (databases.empty())
    return "Mail requests: no accepted database is set in [Databases] of Pavlet.ini, so every mail is set aside "
           "in the rejected folder and forwarded. Add the line KESTROLOG= under [Databases] to accept mails with "
           "the subject [KESTROLOG].";
  std::string subjects;
  // The separator depends on whether anything has been written yet: the names A and B give "[A]"
  // and then "[A], [B]".
  for (const auto& name : databases) subjects += (subjects.empty() ? "[" : ", [") + name + "]";
  return "Mail requests: mails with the subject " + subjects + " ([Databases] of Pavlet.ini).";
}

// ---------------------------------------------------------------------------
// Settings

TSettingsForm::TSettingsForm(TPavletSettingsFile& file, const TPavletSettings& settings, TDatabase* database,
                             QWidget* parent)
    : QDialog(parent), FFile(file), FSettings(settings), FDatabase(database) {
  // FSettings is the form's own copy of the settings, so edits do not reach the caller's object.
  // The widgets are filled from the argument here, and Apply reads them back into the copy. The
  // Field Defaults page is the exception: it stays empty until it is first shown, because its rows
  // need the database.
  setObjectName(QStringLiteral("SettingsForm"));
  setWindowTitle(QStringLiteral("Pavlet Settings"));
  resize(550, 400);
  auto* layout = new QVBoxLayout(this);
  Pages = new QTabWidget(this);
  layout->addWidget(Pages);

  // Mail settings.
  auto* mail = new QWidget(Pages);
  auto* mailLayout = new QVBoxLayout(mail);
  auto* intervalRow = new QHBoxLayout;
  intervalRow->addWidget(new QLabel(QStringLiteral("Read Messages Minutes:"), mail));
  IntervalEdit = new QSpinBox(mail);
  IntervalEdit->setObjectName(QStringLiteral("IntervalEdit"));
  // The range must be set before the value, since a spin box clamps what it is given: with 1 to
  // 1000 in force, 1500 is shown as 1000.
  IntervalEdit->setRange(1, 1000);
  IntervalEdit->setValue(settings.EffectiveScanInterval());
  intervalRow->addWidget(IntervalEdit);
  intervalRow->addStretch();
  mailLayout->addLayout(intervalRow);
  ReadMailBox = new QCheckBox(QStringLiteral("Read Messages from an Internet (POP) mailbox"), mail);
  ReadMailBox->setObjectName(QStringLiteral("ReadMailBox"));
  mailLayout->addWidget(ReadMailBox);
  auto* popForm = new QFormLayout;
  PopServerEdit = new QLineEdit(Q(settings.PopServer), mail);
  PopUserEdit = new QLineEdit(Q(settings.PopUser), mail);
  PasswordEdit = new QLineEdit(Q(settings.PopPassword), mail);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  popForm->addRow(QStringLiteral("POP Server name:"), PopServerEdit);
  popForm->addRow(QStringLiteral("User name:"), PopUserEdit);
  popForm->addRow(QStringLiteral("Password:"), PasswordEdit);
  mailLayout->addLayout(popForm);
  // Which subjects make a mail a request ([Databases] of the settings file).
  DatabasesNote = new QLabel(Q(AcceptedSubjectsText(settings.Databases)), mail);
  DatabasesNote->setObjectName(QStringLiteral("DatabasesNote"));
  DatabasesNote->setWordWrap(true);
  DatabasesNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  mailLayout->addWidget(DatabasesNote);
  auto* send = new QGroupBox(QStringLiteral("Send Messages:"), mail);
  auto* sendForm = new QFormLayout(send);
  SMTPServerEdit = new QLineEdit(Q(settings.SMTPServer), send);
  sendForm->addRow(QStringLiteral("SMTP Server name:"), SMTPServerEdit);
  mailLayout->addWidget(send);
  mailLayout->addStretch();
  Pages->addTab(mail, QStringLiteral(" Mail Settings "));
  // The state is set before the signal is connected, so building the form does not run
  // ReadMailToggled. That is why the three mailbox edits are enabled or disabled by hand on the
  // next line.
  ReadMailBox->setChecked(settings.ReadMail);
  for (QLineEdit* edit : {PopServerEdit, PopUserEdit, PasswordEdit}) edit->setEnabled(settings.ReadMail);
  connect(ReadMailBox, &QCheckBox::toggled, this, [this](bool on) { ReadMailToggled(on); });

  // Notifications.
  auto* notify = new QWidget(Pages);
  auto* notifyLayout = new QVBoxLayout(notify);
  // The edits are passed as references to pointers, so each call fills in the form's own members.
  // The folder is read-only and Apply does not read it back; only the recipients can be changed
  // here.
  auto makeGroup = [&](const QString& title, QLineEdit*& path, QLineEdit*& recips, const std::string& folder,
                       const std::string& list) {
    auto* group = new QGroupBox(title, notify);
    auto* form = new QFormLayout(group);
    path = new QLineEdit(Q(folder), group);
    path->setReadOnly(true);
    recips = new QLineEdit(Q(list), group);
    form->addRow(QStringLiteral("Save Message Path:"), path);
    form->addRow(QStringLiteral("Mail Recipient(s)"), recips);
    notifyLayout->addWidget(group);
  };
  makeGroup(QStringLiteral("Notify On New Record:"), StoredPathEdit, GoodRecipsEdit, settings.StoredFolder,
            settings.GoodRecips);
  makeGroup(QStringLiteral("Notify On Error:"), RejectedPathEdit, BadRecipsEdit, settings.RejectedFolder,
            settings.BadRecips);
  notifyLayout->addStretch();
  Pages->addTab(notify, QStringLiteral(" Notifications "));

  // Field defaults, filled when first shown.
  auto* defaults = new QWidget(Pages);
  auto* defaultsLayout = new QVBoxLayout(defaults);
  auto* note = new QPlainTextEdit(defaults);
  note->setReadOnly(true);
  note->setPlainText(
      QStringLiteral("The default values below are set on every new Work Request stored by Pavlet. "
                     "Each value must be one the field permits."));
  note->setMaximumHeight(54);
  note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  defaultsLayout->addWidget(note);
  DefaultsMessage = new QLabel(defaults);
  DefaultsMessage->setObjectName(QStringLiteral("DefaultsMessage"));
  DefaultsMessage->setWordWrap(true);
  DefaultsMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden until ShowDefaultsMessage has a reason to show; a later successful fill hides it again.
  DefaultsMessage->hide();
  defaultsLayout->addWidget(DefaultsMessage);
  DefaultsGrid = new QTableWidget(0, 2, defaults);
  DefaultsGrid->setObjectName(QStringLiteral("DefaultsGrid"));
  DefaultsGrid->setHorizontalHeaderLabels({QStringLiteral("Field Name"), QStringLiteral("Default Value")});
  DefaultsGrid->verticalHeader()->hide();
  // The labels take what they need, the values the rest: never sideways.
  DefaultsGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  DefaultsGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  DefaultsGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  defaultsLayout->addWidget(DefaultsGrid);
  Pages->addTab(defaults, QStringLiteral(" Field Defaults "));
  // Filling runs each time the page becomes current, and FillFieldDefaults itself decides whether
  // anything is left to do. The page pointer is captured by value because the local variable is
  // gone when the signal arrives.
  connect(Pages, &QTabWidget::currentChanged, this, [this, defaults](int) {
    if (Pages->currentWidget() == defaults) FillFieldDefaults();
  });

  // Connection: no dial-up connection exists here.
  auto* connection = new QWidget(Pages);
  auto* connectionLayout = new QVBoxLayout(connection);
  LanButton = new QRadioButton(QStringLiteral("Connect to the Internet using a Local Area Network"), connection);
  DialupButton =
      new QRadioButton(QStringLiteral("Connect to the Internet using a Dial-up Network Connection:"), connection);
  DialupList = new QComboBox(connection);
  // The choice is fixed: the other button and its list are disabled, and Apply stores UseDialup as
  // false without looking at either.
  LanButton->setChecked(true);
  DialupButton->setEnabled(false);
  DialupList->setEnabled(false);
  connectionLayout->addWidget(LanButton);
  connectionLayout->addWidget(DialupButton);
  connectionLayout->addWidget(DialupList);
  connectionLayout->addStretch();
  Pages->addTab(connection, QStringLiteral(" Connection "));

  auto* buttons = new QDialogButtonBox(this);
  OkButton = buttons->addButton(QDialogButtonBox::Ok);
  buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* help = buttons->addButton(QDialogButtonBox::Help);
  help->setEnabled(false);   // no help file ships
  layout->addWidget(buttons);
  // OK closes the form only if Apply succeeds. After a refused value or a failed save the form
  // stays open with the user's entries in place.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Runs after the box has already changed, so refusing means setting it back. Turning reading on
// asks nothing; turning it off needs a Yes, and any other answer counts as No.
void TSettingsForm::ReadMailToggled(bool on) {
  if (!on) {
    const int answer = ShowMsgBox(
        "Confirm Read Mail Disable",
        "If you disable reading messages from the \rInternet, you must be using a Microsoft or \rNetscape Internet "
        "Web Server with the\rthe Veskmsg.dll program.\r\rIf you are a UNIX Web Server,\rDO NOT disable reading "
        "messages.\r\rDo you want to disable reading messages?\r\r",
        3, 0, mbYes | mbNo);
    if (answer != mrYes) {
      // Without the blocker, setting the box back would emit toggled and enter this method a
      // second time. Because the signal is held back, "on" is corrected by hand so that the loop
      // below leaves the edits enabled.
      const QSignalBlocker block(ReadMailBox);
      ReadMailBox->setChecked(true);
      on = true;
    }
  }
  for (QLineEdit* edit : {PopServerEdit, PopUserEdit, PasswordEdit}) edit->setEnabled(on);
}

void TSettingsForm::ShowDefaultsMessage(const std::string& text) {
  std::string shown = "The work request fields cannot be listed:\n" + text;
  // Message texts in this program break lines with a carriage return; the label needs line feeds.
  std::replace(shown.begin(), shown.end(), '\r', '\n');
  DefaultsMessage->setText(Q(shown));
  DefaultsMessage->show();
}

// Loads the stored defaults and the field rows into the grid, once. FDefaultsFilled is set only at
// the very end, so after a failure the next visit to the page tries again. CheckFieldDefaults and
// Apply rely on the flag to tell a grid the user has cleared from one that was never loaded.
void TSettingsForm::FillFieldDefaults() {
  // A second fill would overwrite values typed since the first one.
  if (FDefaultsFilled) return;
  if (!FDatabase) {
    ShowDefaultsMessage(FDatabaseError.empty() ? std::string("No database is open.") : FDatabaseError);
    return;
  }
  TStringList stored;
  FFile.ReadFieldDefaults(stored);
  MapNameValueList(stored);
  std::vector<TFieldDefaultRow> rows;
  try {
    // The rows are built completely before the grid is touched, so an exception leaves no
    // half-filled table behind.
    rows = FieldDefaultRows(*FDatabase);
  } catch (const std::exception& e) {
    ShowDefaultsMessage(e.what());
    ShowMsgBox("Field Defaults", e.what(), 1, 0, mbOK);
    return;
  }
  DefaultsMessage->hide();
  DefaultsGrid->setRowCount(int(rows.size()));
  for (int i = 0; i < int(rows.size()); ++i) {
    auto* label = new QTableWidgetItem(Q(rows[i].Label));
    label->setFlags(label->flags() & ~Qt::ItemIsEditable);
    // The field name travels with the label as item data, because the label shown may come from
    // the rules and differ from the name. CheckFieldDefaults and Apply find the field through this
    // data, so it must be set on each row.
    label->setData(Qt::UserRole, Q(rows[i].FieldName));
    DefaultsGrid->setItem(i, 0, label);
    // A field without a stored entry gets an empty cell, which counts as having no default.
    DefaultsGrid->setItem(i, 1, new QTableWidgetItem(Q(stored.Values(rows[i].FieldName))));
  }
  FDefaultsFilled = true;
}

// Brings the refused control into view, then tells the user why. It returns false in every case,
// so a check can end with "return BadValue(...)" and pass the refusal on.
bool TSettingsForm::BadValue(QWidget* control, const std::string& text) {
  // Climbs from the control through its parents until one of them is a tab page; indexOf gives -1
  // for the others. For GoodRecipsEdit the way leads over its group box to the Notifications page.
  // The page is switched before the focus is set, so that the focus lands on something visible.
  for (QWidget* page = control; page; page = page->parentWidget()) {
    const int index = Pages->indexOf(page);
    if (index >= 0) {
      Pages->setCurrentIndex(index);
      break;
    }
  }
  control->setFocus();
  ShowMsgBox("Bad Value", text, 1, 0, mbOK);
  return false;
}

bool TSettingsForm::CheckFieldDefaults() {
  // A page that was never filled holds nothing the user could have changed, so there is nothing to
  // judge and the other settings can still be saved.
  if (!FDefaultsFilled || !FDatabase) return true;
  TTable log(FDatabase);
  // Declared after the table it is built on, so it is destroyed before the table. The scope object
  // further down comes later still and ends first, while the session it points to exists.
  std::unique_ptr<TFieldDefaultsSession> session;
  try {
    log.SetTableName(tblLog);
    log.Open();
    session = std::make_unique<TFieldDefaultsSession>(*FDatabase, log);
  } catch (const std::exception& e) {
    // If the table or the session cannot be set up, the values count as refused: defaults that
    // could not be checked are not saved.
    return BadValue(DefaultsGrid, std::string("The field defaults cannot be checked: ") + e.what());
  }
  // Each value judged as the work-request window judges the field, its
  // lookup list included; one of the list is kept as the list spells it.
  const TRequestSessionScope scope(session.get());
  for (int i = 0; i < DefaultsGrid->rowCount(); ++i) {
    const QTableWidgetItem* label = DefaultsGrid->item(i, 0);
    QTableWidgetItem* cell = DefaultsGrid->item(i, 1);
    const QString value = cell ? cell->text() : QString();
    // A blank value means no default and is not judged; Apply leaves it out as well.
    if (!label || value.trimmed().isEmpty()) continue;
    TField* field = log.FindField(S(label->data(Qt::UserRole).toString()));
    if (!field) continue;
    field->SetDisplayLabel(S(label->text()));
    std::string text = S(value);
    std::string refusal;
    try {
      // The text is passed as a variable the check may rewrite, so it is compared with the cell
      // afterwards.
      refusal = TypedLookupValueRefusal(*field, &session->Rules(), text);
    } catch (const std::exception& e) {
      // An exception is turned into a refusal for this row, so it takes the same path as a bad
      // value and does not escape from the button's handler.
      refusal = "The field defaults cannot be checked: " + std::string(e.what());
    }
    if (refusal.empty()) {
      // Apply reads the cells again after this check, so a changed spelling must go back into the
      // grid to be stored. If the check turns "high" into "High", the cell and the saved entry
      // both become "High".
      if (Q(text) != value) cell->setText(Q(text));
      continue;
    }
    // The first refused row ends the check. Selecting its cell shows which value the message is
    // about, since BadValue itself only knows the grid.
    DefaultsGrid->setCurrentCell(i, 1);
    return BadValue(DefaultsGrid, refusal);
  }
  return true;
}

// Checks everything first and writes to the file only after the last check has passed. It returns
// false after showing a message, either for a refused value or for a failed save. Some members of
// FSettings may already be set by then, but nothing has been handed to the file before the checks
// are over.
bool TSettingsForm::Apply() {
  bool number = false;
  // The spin box has no prefix or suffix, so its text is the bare number. An empty text or one
  // that is no number leaves "number" false and is refused together with zero.
  const int interval = IntervalEdit->text().trimmed().toInt(&number);
  if (!number || interval <= 0) return BadValue(IntervalEdit, "The interval must a number greater than 0.\r");
  const bool readMail = ReadMailBox->isChecked();
  if (readMail) {
    for (QLineEdit* edit : {PopServerEdit, PopUserEdit, PasswordEdit})
      if (edit->text().isEmpty()) return BadValue(edit, "A value is required.\r");
    // A notice sent to the mailbox being read would come back as a new message, so neither
    // recipient field may name it. The address is put together from the user name, an "@" and the
    // server name.
    const std::string mailbox = S(PopUserEdit->text()) + "@" + S(PopServerEdit->text());
    for (QLineEdit* edit : {GoodRecipsEdit, BadRecipsEdit})
      if (SameText(TrimBlanks(S(edit->text())), mailbox))
        return BadValue(edit, "The mail address cannot be the same as the mailbox being read.");
    // Copied only while reading is on. With reading off the three edits are disabled and may be
    // empty, and the mailbox data already in FSettings is kept for the day reading is turned on
    // again.
    FSettings.PopUser = S(PopUserEdit->text());
    FSettings.PopServer = S(PopServerEdit->text());
    FSettings.PopPassword = S(PasswordEdit->text());
  }
  // The notices' server as every mail server setting is judged (empty: no
  // notice is sent).
  if (const std::string server = TrimBlanks(S(SMTPServerEdit->text())); !server.empty())
    if (const std::string reason = SMTPServerRefusal(server); !reason.empty())
      return BadValue(SMTPServerEdit, RefusalText("SMTP Server name", server, reason));
  // Has to run before the cells are collected below, because it may correct their spelling.
  if (!CheckFieldDefaults()) return false;
  FSettings.ReadMail = readMail;
  FSettings.ScanInterval = interval;
  FSettings.SMTPServer = S(SMTPServerEdit->text());
  FSettings.GoodRecips = S(GoodRecipsEdit->text());
  FSettings.BadRecips = S(BadRecipsEdit->text());
  FSettings.UseDialup = false;   // the system has no dial-up entries
  try {
    FFile.SaveEntrySettings(FSettings);
    // An unvisited page has an empty grid; writing it would hand over an empty list in place of
    // the stored defaults.
    if (FDefaultsFilled) {
      TStringList entries;
      for (int i = 0; i < DefaultsGrid->rowCount(); ++i) {
        const QString value = DefaultsGrid->item(i, 1) ? DefaultsGrid->item(i, 1)->text() : QString();
        // Clearing a cell is how a default is removed: the blank row adds no entry to the list.
        // The trimming serves this test only; a value that is kept is stored with its blanks.
        if (value.trimmed().isEmpty()) continue;
        entries.Add(S(DefaultsGrid->item(i, 0)->data(Qt::UserRole).toString()) + "=" + S(value));
      }
      FFile.WriteFieldDefaults(entries);
    }
  } catch (const std::exception& e) {
    ShowMsgBox("Pavlet Settings", std::string("The settings cannot be saved: ") + e.what(), 1, 0, mbOK);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Statistics and about

TStatsForm::TStatsForm(const TPavletCounters& session, const TPavletCounters& totals, QWidget* parent)
    : QDialog(parent) {
  // The counters are turned into text once, while the form is built. Messages handled while it is
  // open do not change the numbers shown.
  setObjectName(QStringLiteral("StatsForm"));
  setWindowTitle(QStringLiteral("Pavlet Statistics"));
  resize(435, 195);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("This Session:"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Totals:"), this), 0, 2);
  // Each entry is one line of the grid. Row 0 holds the two headings, so the entries start at row
  // 1, with the caption in column 0, the session count in column 1 and the total in column 2.
  const struct {
    const char* Caption;
    int Session, Total;
  } rows[] = {{"Messages Read:", session.Read, totals.Read},
              {"New Records Stored:", session.Stored, totals.Stored},
              {"Messages Not Recognized:", session.Unrecognized, totals.Unrecognized}};
  int row = 1;
  for (const auto& r : rows) {
    grid->addWidget(new QLabel(QString::fromLatin1(r.Caption), this), row, 0);
    grid->addWidget(new QLabel(QString::number(r.Session), this), row, 1);
    grid->addWidget(new QLabel(QString::number(r.Total), this), row, 2);
    ++row;
  }
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->addButton(QDialogButtonBox::Help)->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

// Shows the two texts it is given as they are. Its one working button is Cancel, so the button
// closes the form with a rejected result, which carries no meaning here.
TAboutForm::TAboutForm(const std::string& version, const std::string& installDir, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  resize(440, 280);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Pelmora Kestro Pavlet"), this);
  QFont font = title->font();
  font.setBold(true);
  font.setPointSize(font.pointSize() + 4);
  title->setFont(font);
  layout->addWidget(title);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Version:"), new QLabel(Q(version), this));
  form->addRow(QStringLiteral("Kestro Path:"), new QLabel(Q(installDir), this));
  layout->addLayout(form);
  layout->addStretch();
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* contact = buttons->addButton(QStringLiteral("Contact Us..."), QDialogButtonBox::HelpRole);
  contact->setEnabled(false);   // no help file ships
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  adjustSize();
  // The width is fixed at 440 and the height follows the content up to 280: a hint of 190 gives
  // 190, while a hint of 320 is cut to 280.
  resize(440, std::min(280, sizeHint().height()));
}
