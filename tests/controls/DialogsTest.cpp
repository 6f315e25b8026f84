/*
 * Tests the standard message, question, bad-value and progress dialogs on two paths. Through the
 * null service nothing is shown: TAnswer sets the reply, and the recorded calls tell which
 * captions, icons and buttons were asked for. The forms are also built directly, set up, and
 * judged by their geometry, hidden children and result after a click. One test installs the Qt
 * service and takes it out again before its checks. The progress tests fire the form's timer by
 * hand where the window has to appear, so they need not wait for the delay.
 */
#include "controls/Dialogs.h"

#include "controls/ButtonPanels.h"
#include "controls/QtDialogService.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTimerEvent>

#include "QtTestTimer.h"

#include <gtest/gtest.h>

namespace {

// The null service answers with the given button for the test's span.
struct TAnswer {
  // Clearing the recorded calls here means that Calls() later holds just those made since the
  // newest TAnswer was built.
  explicit TAnswer(int answer) {
    NullDialogService().ClearCalls();
    NullDialogService().SetMessageAnswer(answer);
  }
  ~TAnswer() { NullDialogService().SetMessageAnswer(mrNone); }
};

int LineHeight(const QWidget& form) { return QFontMetrics(form.font()).height(); }

}   // namespace

// ---- through the null service ----------------------------------------------------

TEST(StandardDialogs, WithoutQtServiceTheyAreMessageBoxes) {
  TAnswer answer(mrNone);
  ShowErrorMessage("Save", "The disk is full.", 12);
  bool checked = true;
  // The service answers mrNone, which the question turns into mrCancel, so a missing answer does
  // not count as a Yes.
  EXPECT_EQ(ShowQuestionForm("Delete", "Delete it?", "", 0, checked, "Always ask", ""), mrCancel);
  EXPECT_TRUE(checked);   // nothing was shown, so the state stays
  auto calls = NullDialogService().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Caption, "Save");
  EXPECT_EQ(calls[0].Text, "The disk is full.");
  EXPECT_EQ(calls[0].Icon, TMsgIcon::Error);
  EXPECT_EQ(calls[0].Buttons, static_cast<TMsgDlgButtons>(mbOK));
  EXPECT_EQ(calls[1].Icon, TMsgIcon::Question);
  EXPECT_EQ(calls[1].Buttons, static_cast<TMsgDlgButtons>(mbYes | mbNo | mbCancel));
}

TEST(StandardDialogs, BadValueResults) {
  struct TCase {
    int State;
    bool CanEdit;
    int Answer;
    int Result;
  };
  // Yes takes the quick remedy for the state, No yields bvSetup, and Cancel gives back the state
  // passed in. For bvInactive these are bvMakeActive, bvSetup and bvInactive.
  const TCase cases[] = {
      {bvNotInList, true, mrYes, bvQuickAdd},
      {bvNotInList, true, mrNo, bvSetup},
      {bvNotInList, true, mrCancel, bvNotInList},
      {bvInactive, true, mrYes, bvMakeActive},
      {bvInactive, true, mrNo, bvSetup},
      {bvInactive, true, mrCancel, bvInactive},
      // A user who may not edit the table can only cancel.
      {bvNotInList, false, mrYes, bvNotInList},
      {bvInactive, false, mrYes, bvInactive},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.State) + " " + std::to_string(test.CanEdit) + " " + std::to_string(test.Answer));
    TAnswer answer(test.Answer);
    EXPECT_EQ(ShowBadValueForm("Widgits", "Product", test.State, 0, test.CanEdit), test.Result);
  }
  // A new TAnswer drops the calls of the eight cases above, so exactly the two made below remain
  // to be counted.
  TAnswer answer(mrNone);
  ShowBadValueForm("Widgits", "Product", bvNotInList, 0, true);
  ShowBadValueForm("Widgits", "Product", bvInactive, 0, true);
  auto calls = NullDialogService().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Caption, "Product Not Found");
  EXPECT_EQ(calls[0].Text, "'Widgits' is not in the 'Product' list.");
  EXPECT_EQ(calls[1].Caption, "Product Is Inactive");
  EXPECT_EQ(calls[1].Text, "'Widgits' is inactive and can no longer be used in the 'Product' list.");
}

// ---- the forms ---------------------------------------------------------------------

TEST(ErrorForm, OneLineFitsAndLongMessageWraps) {
  // The form is never shown in this test, so isVisible() would be false for all its children; the
  // checks use isHidden(), which reads a child's own state.
  TErrorForm form;
  form.SetupError("Save", "The disk is full.", 0);
  const int line = LineHeight(form);
  const int panel = TDlgButtonPanel::PanelHeight;
  EXPECT_EQ(form.windowTitle(), "Save");
  EXPECT_EQ(form.width(), 440);   // the Help button is there
  EXPECT_EQ(form.MessageRect().left(), 60);
  EXPECT_EQ(form.MessageRect().top(), 15);
  // A lone X gives the height of a one-line message in this font, so the test does not depend on a
  // fixed font size. The 430 is the form width of 440 less its right margin of 10.
  const int oneLine = FitMessageRect(QFontMetrics(form.font()), "X", 60, 15, 430).height();
  EXPECT_EQ(form.MessageRect().height(), oneLine);
  EXPECT_LT(oneLine, 2 * line);
  EXPECT_EQ(form.height(), 15 + oneLine + line + panel + 10);
  EXPECT_TRUE(form.NoButton()->isHidden());
  EXPECT_TRUE(form.CancelButton()->isHidden());
  EXPECT_TRUE(form.ConfirmCheck()->isHidden());
  EXPECT_TRUE(form.ConfirmImage()->isHidden());
  EXPECT_FALSE(form.ErrorImage()->isHidden());

  QString longText;
  for (int i = 0; i < 40; ++i) longText += "word&word\t";
  form.SetupError("Save", longText, 0);
  EXPECT_GT(form.MessageRect().height(), 3 * line);
  // QRect::bottom() is top + height - 1, hence the + 1. For the one-line message this gives 15 +
  // oneLine, the same sum as above.
  EXPECT_EQ(form.height(), form.MessageRect().bottom() + 1 + line + panel + 10);
  EXPECT_LE(form.MessageRect().right(), form.width() - 10);
  EXPECT_EQ(form.width(), 440);
}

TEST(ErrorForm, QuestionButtonsCheckBoxAndResult) {
  TErrorForm form;
  form.SetupQuestion("Delete", "Delete it?", "", 0, true, "", "");
  EXPECT_EQ(form.OKButton()->text(), "Yes");
  EXPECT_EQ(form.NoButton()->text(), "No");
  EXPECT_TRUE(form.HelpButton()->isHidden());   // no help context
  EXPECT_TRUE(form.ConfirmCheck()->isHidden());
  // Without the Help button the form is 380 wide, 60 less than with it.
  EXPECT_EQ(form.width(), 380);
  const int plainHeight = form.height();

  form.SetupQuestion("Delete", "Delete it?", "Remove", 5, false, "Ask again", "Keep");
  EXPECT_EQ(form.OKButton()->text(), "Remove");
  EXPECT_EQ(form.NoButton()->text(), "Keep");
  EXPECT_FALSE(form.HelpButton()->isHidden());
  EXPECT_EQ(form.width(), 440);
  ASSERT_FALSE(form.ConfirmCheck()->isHidden());
  EXPECT_FALSE(form.ConfirmCheck()->isChecked());
  // The check box adds its own height and 10 pixels; the next check places 8 of those between the
  // box and the button panel.
  EXPECT_EQ(form.height(), plainHeight + form.ConfirmCheck()->height() + 10);
  EXPECT_EQ(form.ConfirmCheck()->geometry().bottom() + 1 + 8, form.DlgButtonPanel()->y());

  form.NoButton()->click();
  EXPECT_EQ(form.result(), mrNo);
  form.CancelButton()->click();
  EXPECT_EQ(form.result(), mrCancel);
  form.OKButton()->click();
  EXPECT_EQ(form.result(), mrYes);
}

TEST(ErrorForm, QtServiceShowsTheFormAndReturnsTheCheckState) {
  InstallQtDialogService();
  bool sawForm = false;
  // Queued before the modal call, which blocks until the form closes; the nested event loop of
  // that call then runs this lambda.
  QTimer::singleShot(0, [&sawForm] {
    auto* form = qobject_cast<TErrorForm*>(QApplication::activeModalWidget());
    if (!form) return;
    // Records the check state the form started with, which must be the caller's true, before
    // changing it to prove that the new state travels back.
    sawForm = form->ConfirmCheck()->isChecked();
    form->ConfirmCheck()->setChecked(false);
    form->NoButton()->click();
  });
  bool checked = true;
  int result = ShowQuestionForm("Delete", "Delete it?", "", 0, checked, "Ask again", "");
  // Takes the Qt service out again, because other tests rely on the null service's answers and
  // recorded calls.
  InstallDialogService(nullptr);
  EXPECT_TRUE(sawForm);
  EXPECT_EQ(result, mrNo);
  EXPECT_FALSE(checked);
}

TEST(BadValueForm, ButtonsFollowTheRightToEdit) {
  TBadValueForm form;
  form.Setup("Widgits", "Product", bvNotInList, 0, false);
  EXPECT_TRUE(form.FixChoiceBtn()->isHidden());
  EXPECT_TRUE(form.ChoicesButton()->isHidden());
  EXPECT_FALSE(form.CancelButton()->isHidden());
  EXPECT_FALSE(form.HelpButton()->isHidden());
  EXPECT_EQ(form.windowTitle(), "Product Not Found");
  EXPECT_EQ(form.height(), LineHeight(form) + form.MessageRect().bottom() + 1 + TDlgButtonPanel::PanelHeight + 10);
  form.CancelButton()->click();
  EXPECT_EQ(form.ResultCode(), bvNotInList);

  form.Setup("Widgits", "Product", bvInactive, 0, true);
  EXPECT_EQ(form.FixChoiceBtn()->text(), "Make Active");
  EXPECT_EQ(form.windowTitle(), "Product Is Inactive");
  form.FixChoiceBtn()->click();
  EXPECT_EQ(form.ResultCode(), bvMakeActive);
  form.Setup("Widgits", "Product", bvNotInList, 0, true);
  EXPECT_EQ(form.FixChoiceBtn()->text(), "Quick Add");
  form.FixChoiceBtn()->click();
  EXPECT_EQ(form.ResultCode(), bvQuickAdd);
  form.Setup("Widgits", "Product", bvNotInList, 0, true);
  form.ChoicesButton()->click();
  EXPECT_EQ(form.ResultCode(), bvSetup);
}

// ---- progress ---------------------------------------------------------------------

TEST(ProgressForm, ShortOperationNeverShows) {
  TProgressForm form;
  // Starts as true so that the clearing by StartProgress can be seen.
  bool cancelled = true;
  form.StartProgress("Searching...", &cancelled, 100);
  EXPECT_FALSE(cancelled);   // cleared at the start
  EXPECT_TRUE(form.Timer()->isActive());
  EXPECT_TRUE(form.Timer()->isSingleShot());
  EXPECT_EQ(form.Timer()->interval(), 500);
  for (int position = 1; position <= 100; ++position) form.SetProgress(position);
  // StopProgress has to stop the pending timer too, or it could open the window after the
  // operation is over.
  form.StopProgress();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Timer()->isActive());
}

TEST(ProgressForm, A150StepOperationMovesTheGaugeEvery5Percent) {
  TProgressForm form;
  bool cancelled = false;
  form.StartProgress("Replacing", &cancelled, 150);
  Fire(form.Timer());   // the operation lasts: the window shows
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.Timer()->isActive());
  EXPECT_EQ(form.windowTitle(), "Replacing");
  // Three gaps of 10, a 25 pixel Cancel button and a 19 pixel gauge make 74; without the button
  // one gap and the 25 fall away, leaving 39.
  EXPECT_EQ(form.height(), 3 * 10 + 25 + 19);
  EXPECT_EQ(form.CancelButton()->x(), (form.width() - form.CancelButton()->width()) / 2);
  std::vector<int> moves;
  QObject::connect(form.Gauge(), &QProgressBar::valueChanged, [&moves](int value) { moves.push_back(value); });
  for (int position = 1; position <= 150; ++position) form.SetProgress(position);
  ASSERT_EQ(moves.size(), 21u);   // 0 %, 5 %, ... 100 %, as the status bar's
  EXPECT_EQ(moves.front(), 1);    // 0 %
  // 5 % of 150 is 7.5, so position 8 is the first to reach it: 7 gives 4.67 %, still below the
  // step.
  EXPECT_EQ(moves[1], 8);         // 5 %
  EXPECT_EQ(moves.back(), 150);   // 100 %
  EXPECT_EQ(form.LastPercent(), 100);
  form.StopProgress();
  EXPECT_FALSE(form.isVisible());
}

TEST(ProgressForm, CancelSetsTheFlagAndClosesAndNoFlagMeansNoButton) {
  TProgressForm form;
  bool cancelled = false;
  form.StartProgress("Searching...", &cancelled, 10);
  Fire(form.Timer());
  form.CancelButton()->click();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(form.isVisible());

  // The form is used a second time, so the button shown by the first run has to be hidden and the
  // height reduced.
  form.StartProgress("Searching...", nullptr, 10);
  EXPECT_TRUE(form.CancelButton()->isHidden());
  EXPECT_EQ(form.height(), 2 * 10 + 19);
  form.StopProgress();
}

// A long operation says in the window what it does; the window is wide
// enough for that text and for its caption, and Cancel and its note sit
// under the text.
TEST(ProgressForm, ItsTextShowsInAWindowWideEnoughForIt) {
  TProgressForm form;
  bool cancelled = false;
  const QString caption = "Building Document...";
  form.StartProgress(caption, &cancelled, 28572);
  EXPECT_TRUE(form.TextLabel()->isHidden());
  EXPECT_GT(form.width(), form.fontMetrics().horizontalAdvance(caption) + 60);
  const int height = form.height();
  // The longer text comes second, so the window must make room for it during the run and not only
  // at the start.
  for (const QString& text : {QString("Printing page 9 of 28572"), QString("Printing page 28572 of 28572")}) {
    form.SetText(text);
    EXPECT_EQ(form.TextLabel()->text(), text);
    EXPECT_FALSE(form.TextLabel()->isHidden());
    EXPECT_GE(form.TextLabel()->width(), form.TextLabel()->fontMetrics().horizontalAdvance(text));
    EXPECT_LE(form.TextLabel()->geometry().right(), form.width());
    EXPECT_GT(form.CancelButton()->y(), form.TextLabel()->geometry().bottom());
    EXPECT_EQ(form.windowTitle(), text);
  }
  EXPECT_GT(form.height(), height);
  const int width = form.width();
  form.SetText("Printing page 1");   // never narrower while it runs
  EXPECT_EQ(form.width(), width);
  form.SetNote("Cancel stops printing; no file is written.");
  auto* note = form.findChild<QLabel*>("ProgressNote");
  ASSERT_TRUE(note);
  EXPECT_GT(note->y(), form.CancelButton()->geometry().bottom());
  EXPECT_LE(note->geometry().bottom(), form.height());
  form.StopProgress();
}

TEST(ProgressForm, MaximumZeroCountsNoSteps) {
  TProgressForm form;
  form.StartProgress("Searching...", nullptr, 0);
  // With no maximum there is no percentage to compute, so LastPercent() stays at -1 for positions
  // below, at and above zero.
  for (int position = -1; position <= 5; ++position) form.SetProgress(position);
  EXPECT_EQ(form.LastPercent(), -1);
  EXPECT_EQ(form.Gauge()->maximum(), 0);   // a busy gauge
  form.StopProgress();
  // A negative maximum is treated like zero.
  form.StartProgress("Searching...", nullptr, -3);
  form.SetProgress(1);
  EXPECT_EQ(form.Gauge()->maximum(), 0);
  form.StopProgress();
}
