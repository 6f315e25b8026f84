// One number a settings dialog takes in a line edit (the chart's depth and
// label position, the report's margins). The text is read only when the
// user leaves the edit, presses Return in it, or the dialog's OK or Apply
// asks for it, never while he types, so a value passed on the way to the
// one he means ("2" and "25" on the way to "250") is never taken. A text
// the judge refuses is told once, in the words of RefusalText naming the
// setting by its label, and the last good text goes back into the edit;
// Return on a refused text does not press the dialog's default button.
// The focus going to the dialog's Cancel reads nothing (Cancel drops what
// was typed), nor does it leaving with the window or for a pop-up menu.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;

class TTypedSetting : public QObject {
 public:
  // The reason a text is refused (the part after the colon of RefusalText),
  // empty when it is taken.
  using TJudge = std::function<std::string(const QString& text)>;
  // Takes a text the judge passed.
  using TTake = std::function<void(const QString& text)>;

  TTypedSetting(QLineEdit& edit, std::string label, TJudge judge, TTake take);

  // Reads the edit's text now: true when it is the good text already or
  // was taken; false when it was refused (told once, the good text back in
  // the edit, which gets the focus back once the focus has settled).
  bool Read();
  // Shows a text as the good one, without judging or taking it (a dialog
  // filling its controls, or putting a value back).
  void Show(const QString& text);
  const QString& Good() const { return FGood; }
  const std::string& Label() const { return FLabel; }
  QLineEdit& Edit() const { return FEdit; }
  // The focus moving to this control (the dialog's Cancel) reads nothing.
  void ReadNothingFor(QWidget* control) { FCancel = control; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit& FEdit;
  std::string FLabel;
  TJudge FJudge;
  TTake FTake;
  QString FGood;
  QPointer<QWidget> FCancel;
  bool FReading = false;   // a box is up: the edit losing the focus to it reads nothing
};

// The words of a range of numbers: "from 1 to 100".
std::string RangeText(double low, double high);
