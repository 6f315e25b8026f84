// Notification mails made from the detail-report templates: the body of a
// notification is the document TPrintDetail makes of the saved work request
// with the notification template (an HTML body for an .htm or .html
// template, without the pictures of the template folder; plain text for a
// .txt one; with TemplateInfo.NotifyAttach an HTML document is attached as a
// file under a blank body). Where no such template can be read or generated
// (none set, a missing file, an RTF template, a failure) the plain body of
// the data layer is sent instead, and the reason traced ("Notify").
// Installed as the data layer's NotifyBodyBuilder where a program starts (the
// desktop client and the intake).
#pragma once

#include <functional>
#include <string>

class TDataSet;
class TVeskLookupCache;
class TVeskNotify;
struct TMailJob;

// Where the template and its look-ups come from; each empty part is taken
// when the mail is made.
struct TNotifyTemplateSettings {
  // The template folder; empty: PrintTemplateDir.
  std::string Folder;
  // The template's file name; empty: TemplateInfo.NotifyTemplate.
  std::string FileName;
  // The session's lookup cache (its table map and lookup map); empty or
  // giving null: a cache of the builder's own on the work request's
  // database, mapping notes, related and attach to their tables.
  std::function<TVeskLookupCache*()> LookupCache;
};

// Fills the job's Body and ContentType from the template over the work
// request's current record (never raises).
void TemplateNotifyBody(TDataSet& workRequest, const TVeskNotify& rule, TMailJob& job,
                        const TNotifyTemplateSettings& settings);
// Makes TemplateNotifyBody with these settings the data layer's
// NotifyBodyBuilder.
void InstallTemplateNotifyBody(TNotifyTemplateSettings settings = {});
