// The save dialog of the Qt dialog service, driven as a person would: a name
// typed without an extension takes the chosen type's extension before the
// dialog asks whether to replace a file, the chosen type comes back with the
// name, and a dialog with no folder asked for starts in the last folder
// chosen, never at the file system's root.
#include "controls/QtDialogService.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

const char* const ListFilter = "Lists (*.pkl);;CSV (Comma Separated Values) Files (*.csv);;HTML Files (*.htm *.html)";

// Runs call while a timer plays the person in front of the dialogs: fill
// gets the file dialog once; an overwrite question is answered with answer
// and its text kept. After the question, or when none comes, the file
// dialog is left as it stands (accepted by fill, or cancelled when still open).
struct TDialogDriver {
  std::function<void(QFileDialog&)> Fill;
  QMessageBox::StandardButton Answer = QMessageBox::No;
  QString Question;
  QString StartFolder;
  QString ProposedName;
  bool Filled = false;

  void Run(const std::function<void()>& call) {
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] { Step(); });
    timer.start();
    call();
    timer.stop();
  }

 private:
  void Step() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Question = box->text();
      box->button(Answer)->click();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog || !dialog->isVisible()) return;
    if (!Filled) {
      Filled = true;
      StartFolder = dialog->directory().absolutePath();
      if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) ProposedName = edit->text();
      // On a timer of its own: the question the Save button may bring runs
      // a loop of its own, where this timer must go on ticking.
      QTimer::singleShot(0, dialog, [this, dialog] { Fill(*dialog); });
      return;
    }
    dialog->reject();   // still open after its question was answered No
  }
};

// Types the name into the dialog's name box and presses Save.
void TypeAndSave(QFileDialog& dialog, const QString& name) {
  auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText(name);
  auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  QPushButton* save = buttons->button(QDialogButtonBox::Save);
  ASSERT_NE(save, nullptr);
  save->click();
}

// Picks a type in the dialog's type list as a person does (the list tells
// of a person's choice by both signals).
void PickType(QFileDialog& dialog, int index) {
  auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(types, nullptr);
  types->setCurrentIndex(index);
  emit types->activated(index);
  emit types->textActivated(types->itemText(index));
}

class SaveDialogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    std::ofstream(Path("mainsave.pkl")) << "[View]\n";
    InstallQtDialogService();
  }
  void TearDown() override { InstallDialogService(nullptr); }

  std::string Path(const std::string& name) const {
    return QDir(Folder.path()).filePath(QString::fromStdString(name)).toStdString();
  }

  TFileDialogRequest ListRequest() const {
    TFileDialogRequest request;
    request.Caption = "Save List As";
    request.Folder = Folder.path().toStdString();
    request.Filter = ListFilter;
    return request;
  }

  QTemporaryDir Folder;
};

TEST_F(SaveDialogServiceTest, ABareNameOverAnExistingFileIsAskedAboutWithItsExtension) {
  struct Case {
    QMessageBox::StandardButton Answer;
    bool Chosen;
  };
  for (const Case& c : {Case{QMessageBox::No, false}, Case{QMessageBox::Yes, true}}) {
    SCOPED_TRACE(c.Answer == QMessageBox::Yes ? "replace" : "keep");
    TDialogDriver driver;
    driver.Answer = c.Answer;
    driver.Fill = [](QFileDialog& dialog) { TypeAndSave(dialog, "mainsave"); };
    std::optional<TSaveFileChoice> choice;
    driver.Run([&] { choice = DialogService().SaveFile(ListRequest()); });
    EXPECT_NE(driver.Question.indexOf("mainsave.pkl"), -1) << driver.Question.toStdString();
    ASSERT_EQ(choice.has_value(), c.Chosen);
    if (choice) {
      EXPECT_EQ(choice->Path, Path("mainsave.pkl"));
      EXPECT_EQ(choice->FilterIndex, 0);
    }
  }
  // The older call asks the same and gives the whole name.
  TDialogDriver driver;
  driver.Answer = QMessageBox::Yes;
  driver.Fill = [](QFileDialog& dialog) { TypeAndSave(dialog, "mainsave"); };
  std::optional<std::string> name;
  driver.Run([&] { name = DialogService().SaveFileName(ListRequest()); });
  EXPECT_NE(driver.Question.indexOf("mainsave.pkl"), -1);
  EXPECT_EQ(name, Path("mainsave.pkl"));
}

TEST_F(SaveDialogServiceTest, TheChosenTypeGivesTheExtensionAndComesBack) {
  struct Case {
    int Type;
    QString Typed;
    std::string Expected;
    int Index;
  };
  for (const Case& c : {Case{1, "mainsave", "mainsave.csv", 1}, Case{2, "page", "page.htm", 2},
                        Case{0, "page.html", "page.html", 2}, Case{1, "notes.text", "notes.text", 1}}) {
    SCOPED_TRACE(c.Typed.toStdString());
    TDialogDriver driver;
    driver.Fill = [&c](QFileDialog& dialog) {
      PickType(dialog, c.Type);
      TypeAndSave(dialog, c.Typed);
    };
    std::optional<TSaveFileChoice> choice;
    driver.Run([&] { choice = DialogService().SaveFile(ListRequest()); });
    EXPECT_TRUE(driver.Question.isEmpty()) << driver.Question.toStdString();
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->Path, Path(c.Expected));
    EXPECT_EQ(choice->FilterIndex, c.Index);
  }
}

TEST_F(SaveDialogServiceTest, WithoutAFolderTheDialogStartsInTheLastFolderChosen) {
  // A file chosen in this folder makes it the last one.
  TDialogDriver first;
  first.Fill = [](QFileDialog& dialog) { TypeAndSave(dialog, "first"); };
  std::optional<TSaveFileChoice> choice;
  first.Run([&] { choice = DialogService().SaveFile(ListRequest()); });
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(DialogStartFolder(""), Folder.path().toStdString());

  TFileDialogRequest request;
  request.Caption = "Print to File";
  request.FileName = "Req 12  -  Printer   trouble.pdf";
  request.Filter = "PDF Files (*.pdf)";
  TDialogDriver driver;
  driver.Fill = [](QFileDialog& dialog) { dialog.reject(); };
  driver.Run([&] { DialogService().SaveFile(request); });
  EXPECT_EQ(driver.StartFolder, Folder.path());
  EXPECT_EQ(driver.ProposedName, "Req 12 - Printer trouble.pdf");
}

TEST(FileDialogTexts, FilterExtensionsAndProposedNames) {
  TFileDialogRequest request;
  request.Filter = "Lists (*.pkl);; CSV Files (*.csv) ;;HTML Files (*.htm *.html);;All Files (*)";
  EXPECT_EQ(FilterEntries(request.Filter).size(), 4u);
  EXPECT_EQ(FilterExtensions(request), (std::vector<std::string>{".pkl", ".csv", ".htm", ""}));
  request.Extensions = {"pkl", ".txt"};
  EXPECT_EQ(FilterExtensions(request), (std::vector<std::string>{".pkl", ".txt", ".htm", ""}));
  request.Extensions.clear();
  struct Case {
    std::string Path;
    int Selected;
    std::string Expected;
    int Index;
  } cases[] = {
      {"/d/a", 1, "/d/a.csv", 1},           {"/d/a.PKL", 1, "/d/a.PKL", 0}, {"/d/a.html", 0, "/d/a.html", 2},
      {"/d/v1.2/a", 0, "/d/v1.2/a.pkl", 0}, {"/d/a.b", 2, "/d/a.b", 2},     {"/d/a", 3, "/d/a", 3},
      {"/d/a", 9, "/d/a.pkl", 0},
  };
  for (const auto& c : cases) {
    const TSaveFileChoice choice = CompleteSaveChoice(request, c.Path, c.Selected);
    EXPECT_EQ(choice.Path, c.Expected) << c.Path;
    EXPECT_EQ(choice.FilterIndex, c.Index) << c.Path;
  }
  EXPECT_EQ(ProposedFileName("  Req 12  -\t Title  .pdf "), "Req 12 - Title .pdf");
  EXPECT_EQ(DialogStartFolder("/srv/given"), "/srv/given");
}

}   // namespace
