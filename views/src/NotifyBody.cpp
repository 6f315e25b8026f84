// The detail tables a notification template names (notes, related requests,
// attachments) are opened on the work request's own database, only when
// they are tables of the dictionary, and closed with the mail's generation.
#include "views/NotifyBody.h"

#include "views/PrintDetail.h"

#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailQueue.h"
#include "data/VeskLookupCache.h"
#include "data/VeskNotify.h"
#include "data/VeskTrace.h"
#include "engine/Table.h"
#include "platform/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

constexpr const char* TraceCategory = "Notify";

std::string TemplatePath(const TNotifyTemplateSettings& settings) {
  const std::string folder = settings.Folder.empty() ? PrintTemplateDir : settings.Folder;
  const std::string name = settings.FileName.empty() ? CurrentTemplates().NotifyTemplate : settings.FileName;
  if (name.empty()) return {};
  if (folder.empty()) return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

void PlainBody(TDataSet& workRequest, const TVeskNotify& rule, TMailJob& job, const std::string& why) {
  WriteTrace(TraceCategory, "Plain notification body: " + why);
  DefaultNotifyBody(workRequest, rule, job);
}

// With NotifyAttach an HTML document goes as an attachment "Req<id>.htm"
// (the name cut to 8 characters before the extension) under a blank body. The
// file lies in a folder of its own in the private temporary folder, since the
// mail is sent after this returns; when it cannot be written the document
// stays the body.
void AttachDocument(TDataSet& workRequest, const std::string& document, TMailJob& job) {
  try {
    std::string base = "Req" + (workRequest.FieldCount() > 0 ? workRequest.Fields(0).AsString() : std::string());
    base = base.substr(0, 8);
    for (char& c : base)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    QTemporaryDir folder(QString::fromStdString(PrivateTempFolder() + "/notify-XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error(folder.errorString().toStdString());
    folder.setAutoRemove(false);
    const QString path = folder.filePath(QString::fromStdString(base + ".htm"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(document.data(), qint64(document.size())) != qint64(document.size()))
      throw std::runtime_error(file.errorString().toStdString());
    job.Attachments.Add(path.toStdString());
    job.Body = " ";
  } catch (const std::exception& error) {
    WriteTrace(TraceCategory, std::string("Notification document not attached: ") + error.what());
  }
}

}   // namespace

void TemplateNotifyBody(TDataSet& workRequest, const TVeskNotify& rule, TMailJob& job,
                        const TNotifyTemplateSettings& settings) {
  const std::string path = TemplatePath(settings);
  if (path.empty()) return PlainBody(workRequest, rule, job, "no notification template");
  const int kind = TemplateKindOfFile(path);
  if (kind != tkHTML && kind != tkText) return PlainBody(workRequest, rule, job, "not a mail template: " + path);
  const QFileInfo info(QString::fromStdString(path));
  if (!info.isFile() || !info.isReadable()) return PlainBody(workRequest, rule, job, "cannot read " + path);

  auto* table = dynamic_cast<TTable*>(&workRequest);
  TDatabase* database = table ? table->Database() : nullptr;
  TVeskLookupCache* cache = settings.LookupCache ? settings.LookupCache() : nullptr;
  std::unique_ptr<TVeskLookupCache> ownCache;
  if (!cache) {
    ownCache = std::make_unique<TVeskLookupCache>();
    ownCache->SetDatabase(database);
    ownCache->SetTableMap(
        {"notes=" + LowerCase(tblLogCmt), "related=" + LowerCase(tblLogRel), "attach=" + LowerCase(tblLogAtt)});
    cache = ownCache.get();
  }
  const std::string mainName = table ? LowerCase(table->TableName()) : std::string();

  std::vector<std::unique_ptr<TTable>> details;
  TPrintDetail report;
  report.MainTable = &workRequest;
  report.LookupCache = cache;
  report.PrintAll = false;
  report.TemplateFile = path;
  report.OnFindTable = [&](const std::string& name) -> TDataSet* {
    if (!database || !DatabaseTables.Contains(name)) return nullptr;
    for (auto& detail : details)
      if (SameText(detail->TableName(), name)) return detail.get();
    auto detail = std::make_unique<TTable>(database);
    detail->SetTableName(DatabaseTables[DatabaseTables.IndexOf(name)]);
    detail->SetReadOnly(true);
    details.push_back(std::move(detail));
    return details.back().get();
  };
  // A field's lookup table by the lookup map's "table.field=lookup table"
  // lines, field names in either form.
  report.OnFindLookupCache = [&](TDataSet&, const std::string& fieldName) -> TVeskTableCache* {
    const TStringList map = cache->LookupMap();
    for (int i = 0; i < map.Count(); ++i) {
      const std::string key = map.Names(i);
      const size_t dot = key.find('.');
      if (dot == std::string::npos || key.substr(0, dot) != mainName) continue;
      std::string field = key.substr(dot + 1);
      std::string mapped = field;
      MapName(mapped);
      if (SameText(field, fieldName) || SameText(mapped, fieldName)) return &cache->GetCache(map.ValueFromIndex(i));
    }
    return nullptr;
  };
  try {
    report.Execute();
  } catch (const std::exception& error) {
    return PlainBody(workRequest, rule, job, path + ": " + error.what());
  }
  // A notification carries no pictures of the template folder.
  std::string document = report.DocumentText();
  if (kind == tkHTML) {
    TStringList stripped;
    StripLocalImages(report.Lines, stripped);
    document = stripped.Join("\r\n");
  }
  job.ContentType = kind == tkHTML ? "text/html" : "text/plain";
  job.Body = document;
  if (kind == tkHTML && CurrentTemplates().NotifyAttach) AttachDocument(workRequest, document, job);
}

void InstallTemplateNotifyBody(TNotifyTemplateSettings settings) {
  NotifyBodyBuilder = [settings = std::move(settings)](TDataSet& workRequest, const TVeskNotify& rule, TMailJob& job) {
    TemplateNotifyBody(workRequest, rule, job, settings);
  };
}
