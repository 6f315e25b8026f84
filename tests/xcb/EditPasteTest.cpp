// A data-aware edit on a real X server: the middle button pastes the
// selection, and a paste past the field's size is cut to it and told, as a
// paste by key is. Run with the focus tests (xvfb-run, QT_QPA_PLATFORM=xcb).
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(EditPasteXcb, AMiddleButtonPastePastTheFieldsSizeIsCutAndTold) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) GTEST_SKIP() << "no selection clipboard";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  TSession session("paste");
  TDatabase& db = session.OpenDatabase("db", folder.path().toStdString(), true);
  db.CreateTable("Tasks", {{"Id", ftInteger, 0, true, 1}, {"Title", ftString, 10, false, 2}},
                 {{"", "Id", ixPrimary | ixUnique}});
  db.ExecSQL("INSERT INTO Tasks (Id, Title) VALUES (1, 'Task')");
  TTable table(&db);
  table.SetTableName("Tasks");
  table.Open();
  TNullDialogService dialogs;
  InstallDialogService(&dialogs);
  {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* source = new TDataSource(&dialog);
    source->SetDataSet(&table);
    auto* edit = new TKestroDBEdit(&dialog);
    edit->SetDataSource(source);
    edit->SetDataField("Title");
    layout->addWidget(edit);
    dialog.setGeometry(100, 100, 300, 80);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));

    clipboard->setText("-selection-text", QClipboard::Selection);
    QTest::mouseClick(edit, Qt::MiddleButton, Qt::NoModifier, QPoint(edit->width() - 4, edit->height() / 2));
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), "Task-selec");
    const auto calls = dialogs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Caption, "Value Too Long");
    EXPECT_EQ(calls[0].Text, "Title holds 10 characters: the text past them was left out.");
  }
  InstallDialogService(nullptr);
}

}   // namespace
