// TVeskFormPanel: the data-entry part of the work-request window, built from
// the administrators' layout: a list of columns, each a list of field names,
// and pairs of fields that share one row. The panel makes a caption label per
// field and asks its owner (OnCreateField) for the control; it then sizes,
// binds and places the control, draws a line between columns and reports
// when the form is complete. It applies no field rules and no lookups: the
// owner does that in its events.
//
// A name the dataset lacks, an empty name, a field already on the form and a
// field for which the owner makes no control leave no label and no gap.
#pragma once

#include "controls/DataLink.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

class TField;
class TKestroLabel;

// Must create the control for a field (any owner and class); leaving it
// nullptr skips the field. The label is nullptr for check-box fields.
using TVeskFormCreateFieldEvent = std::function<void(TField&, QWidget*& control, TKestroLabel* label)>;

class TVeskFormPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TVeskFormPanel(QWidget* parent = nullptr);
  ~TVeskFormPanel() override;

  // One entry per column: field names separated by ";" or line breaks.
  const std::vector<std::string>& CurrentFields() const { return FCurrentFields; }
  void SetCurrentFields(const std::vector<std::string>& columns) { FCurrentFields = columns; }
  // Entries "name=partner": the partner is shown right of the named field.
  const std::vector<std::string>& PairedFields() const { return FPairedFields; }
  void SetPairedFields(const std::vector<std::string>& pairs) { FPairedFields = pairs; }
  TDataSource* Datasource() const { return FDataSource; }
  void SetDatasource(TDataSource* source) { FDataSource = source; }
  // Controls are made without being bound to the data source.
  bool DesignMode() const { return FDesignMode; }
  void SetDesignMode(bool designMode) { FDesignMode = designMode; }

  std::function<void()> AfterLoadForm;     // the form is complete (also after a failure)
  std::function<void()> BeforeClearForm;   // the controls are about to be freed
  TVeskFormCreateFieldEvent OnCreateField;
  TVeskFormCreateFieldEvent AfterCreateControl;

  // The lowest bottom edge reached by the last LoadForm, plus 2.
  int FormBottom = 0;

  // Clears the form and builds it from CurrentFields and PairedFields.
  void LoadForm();
  // BeforeClearForm, then frees the controls, the column lines and the labels.
  void ClearForm();
  // The control made for that field name (without regard to case); nullptr
  // when none.
  QWidget* FindFieldControl(const std::string& name) const;

  int ColumnCount() const { return FColumnCount; }
  const std::vector<QPointer<QWidget>>& Controls() const { return FControls; }
  const std::vector<QPointer<QFrame>>& Bevels() const { return FBevels; }
  const std::vector<QPointer<TKestroLabel>>& Labels() const { return FLabels; }

  // Fixed layout values.
  static constexpr int TopGap = 2;
  static constexpr int ColumnGap = 10;
  static constexpr int LeftMargin = 16;
  static constexpr int ColumnWidth = 120;
  static constexpr int ControlHeight = 18;

 private:
  TKestroLabel* MakeLabel(TField& field, int left, int top, int width);
  void DropLabel(TKestroLabel* label);
  // The partner field named for this name, nullptr when none or missing.
  TField* PartnerOf(const std::string& name) const;
  // Sizes, binds and places a control; top is where a control without a
  // label goes, labelBottom where one with a label goes (plus 2).
  void SetupControl(TField& field, QWidget* control, TKestroLabel* label, int left, int top, int width);
  bool OnForm(const TField& field) const;

  QPointer<TDataSource> FDataSource;
  std::vector<std::string> FCurrentFields;
  std::vector<std::string> FPairedFields;
  bool FDesignMode = false;
  std::map<std::string, QPointer<QWidget>> FNameMap;   // lower-cased field name
  std::vector<QPointer<QWidget>> FControls;
  std::vector<QPointer<QFrame>> FBevels;
  std::vector<QPointer<TKestroLabel>> FLabels;
  int FColumnCount = 0;
};
