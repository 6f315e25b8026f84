#include "views/PrintDetail.h"

struct TPrintDetail::TRun {};

TPrintDetail::TPrintDetail() = default;
TPrintDetail::~TPrintDetail() = default;

void TPrintDetail::SetTemplateDir(const std::string& folder) {
  FTemplateDir = folder;
  if (!FTemplateDir.empty() && FTemplateDir.back() != '/') FTemplateDir += '/';
  ListTemplateFiles(TemplateNames, FTemplateDir);
}

void TPrintDetail::Execute() {}

std::string TPrintDetail::GetKindFilter() const {
  return FTemplateKind >= 0 && FTemplateKind < FPrintFilters.Count() ? FPrintFilters[FTemplateKind] : std::string();
}

std::string TPrintDetail::DocumentText() const { return Lines.Join("\r\n"); }

int TemplateKindOfFile(const std::string&) { return -1; }
bool ListTemplateFiles(TStringList& list, const std::string&) {
  list.Clear();
  return false;
}
void ListLocalImages(const TStringList&, TStringList& target, const std::string&) { target.Clear(); }
void StripLocalImages(const TStringList& source, TStringList& target) { target = source; }
std::string EscapeForKind(const std::string& text, int) { return text; }
