#include "views/DataPropForm.h"

#include "ViewInstall.h"

void ShowDataProperties(QWidget*, const std::string&, TFilterTable&, int, int, const TStringList*, TCrosstab*) {}
void CloseDataPropertiesFor(QWidget*) {}
void DataPropertiesDisableFor(QWidget*) {}
void DataPropertiesEnableFor(QWidget*) {}
void DataPropertiesLoadFromView(QWidget*) {}

void InstallDataProperties() {}
