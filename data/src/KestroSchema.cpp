// The stored layout of the Kestro database and the install step.
//
// Column types and sizes, and the reasons for them
// ------------------------------------------------
// Person fields (login ids): string 20. The login id is the first field of
//   People and the value of OWNER_, CO_OWNER_, AUTHOR_, CLOSED_BY_, the author
//   and updated-by fields of every table. The rebuild of older tables widens
//   every string of 12 to 19 characters to 20, so 20 is the width an upgraded
//   database ends up with; a new one starts there.
// Lookup keys: string 20, like the value field of the shared Lookups table,
//   except Company/Customer_ (30, customer names run longer) and
//   Target/Target_ (30: a target may be written as a date text, and the
//   upgrade rewrites such a target as the standard date-time text).
// Titles: string 60 (the current layout's width). Descriptions, resolutions,
//   notes, recipients, change texts and settings: memo.
// Ids: integer (request ids, note ids counted downwards, attachment ids,
//   change ids). Flags and markers: small integer (Closed_, Approved_,
//   Marker1_..8, Inactive_, the rule levels), as the dictionary's type
//   overrides declare them. Efforts and the custom numbers: float. Stamps:
//   date-time; days that carry no time (next action, target date, delivery
//   date): date.
// The custom fields of Log follow the upgrade's definitions: Text1_..Text10_
//   string 20, Date1_..Date4_ date-time, Number1_..Number8_ float,
//   Marker1_..Marker8_ small integer, in that order after Check_Cmt_.
//
// Fields the dictionary marks as calculated (days open, due date, discussion
// and flag marks, totals, the relation's type text and title, the note
// number, People's user type and tab-settings text) are not stored: the
// work-request services add them when a table lacks them.
//
// Field names the dictionary has no variable for are fixed here:
//   - the key of each fixed lookup table is named like the Log field that
//     takes its values (Status.STATUS_, Company.Customer_, ...), so a value
//     reads the same in both places and a join needs no mapping;
//   - the login id of People, SysInfo and Login is Login_ID_ (the name the
//     web contexts already use for a login id), the network user of SysInfo
//     and Login is Net_Login_ (the name People uses for it);
//   - every fixed lookup table has a Description_ (string 60) as Lookups does.
//
// Keys and indexes
// ----------------
// - Log: the five indexes of DefineLogIndexes.
// - Fixed lookup tables and People: primary on the key; ALL_IDX_ unique and
//   case-insensitive on Inactive_ then the key. SetActiveRange selects this
//   index and sets a range on the inactive flag alone, and the person and
//   grid look-ups search (0, key), (1, key), (null, key) on it, so the flag
//   must lead. Lookups: primary on Table_;Field_, ALL_IDX_ on
//   Inactive_;Table_;Field_ (the flag, then the user table's name, then the
//   value), as the upgrade creates them.
// - LogCmt (ID_;Comment_ID_), LogAtt (ID_;Attach_ID_), LogRel
//   (ID_;Relation_;OTHER_ID_): the request's id leads, so a request's notes,
//   attachments and relations are one range of the primary index.
// - LogChg: primary ID_;Change_ID_, so the history viewer reads one request's
//   changes as the range (id, 0)..(id, max); CHANGE_IDX_ on Change_ID_ alone,
//   unique: it gives the highest change id to the id allocator, and its
//   uniqueness is what turns two writers' equal ids into the key violation the
//   allocator retries on.
// - Rules: primary TableName_;FieldName_. RulesReq: primary
//   TableName_;FieldName_;ID_ (the detail link on the first two fields is a
//   range of it). RevTable: Name_. SysInfo: Login_ID_. Login:
//   Net_Login_;Login_ID_. Contexts: Context_ID_ (40 characters: room for a
//   128-bit random token written in hex).
// - SavedForms (the web forms a save used, written with the save, so a
//   form sent again is known after any restart of the host): primary
//   Form_ID_ (the form's random edit-session id, 40 characters);
//   SAVED_AT_IDX_ on Saved_At_, which the removal of old rows reads as a
//   range.
// - Outbox (the mails a save makes, written with the save and kept until
//   the mail server has each whole): primary Mail_ID_ (given as the highest
//   plus one in the writing transaction); MAIL_STATE_IDX_ on
//   Mail_State_;Mail_ID_, so the mails still to send are one range, oldest
//   first. The mail itself (its fields and the bytes of its files) is one
//   blob, Mail_Text_, emptied once the mail is done with; subject and
//   recipients stay beside it as text for the trace and for people.
#include "data/KestroSchema.h"

#include "data/Crypt.h"
#include "data/IniMemo.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/RecordSets.h"
#include "data/SQLConnect.h"
#include "data/SMTPTransport.h"
#include "data/StringList.h"
#include "data/TableCreate.h"
#include "data/VeskTabList.h"
#include "engine/Table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int LoginIdSize = 20;
constexpr int LookupKeySize = 20;
constexpr int CustomerSize = 30;
constexpr int TargetSize = 30;
constexpr int TitleSize = 60;
constexpr int DescriptionSize = 60;
constexpr int NetUserSize = 30;
constexpr int FieldNameSize = 30;
constexpr int TableNameSize = 20;

// Field names the dictionary has no variable for (see above).
constexpr const char* NetUserFieldName = "Net_Login_";

class TSchemaBuilder {
 public:
  explicit TSchemaBuilder(const std::string& tableName) { FSchema.TableName = tableName; }

  TSchemaBuilder& Field(const std::string& name, TFieldType type, int size = 0, bool required = false) {
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = type == ftString ? size : 0;
    def.Required = required;
    def.FieldNo = int(FSchema.Fields.size()) + 1;
    FSchema.Fields.push_back(def);
    return *this;
  }
  TSchemaBuilder& Primary(const std::string& fields) {
    MarkRequired(fields);
    return Index("", fields, ixPrimary | ixUnique);
  }
  TSchemaBuilder& Index(const std::string& name, const std::string& fields, TIndexOptions options) {
    TIndexDef def;
    def.Name = name;
    def.Fields = fields;
    def.Options = options;
    FSchema.Indexes.push_back(def);
    return *this;
  }
  TSchemaBuilder& Indexes(const TIndexDefs& defs) {
    for (const auto& def : defs) {
      if (def.Options & ixPrimary) MarkRequired(def.Fields);
      FSchema.Indexes.push_back(def);
    }
    return *this;
  }
  TTableSchema Result() const { return FSchema; }

 private:
  // Key fields may not be blank.
  void MarkRequired(const std::string& fields) {
    for (const auto& name : SplitFieldNames(fields))
      for (auto& def : FSchema.Fields)
        if (SameText(def.Name, name)) def.Required = true;
  }
  TTableSchema FSchema;
};

std::string Join(std::initializer_list<std::string> names) {
  std::string result;
  for (const auto& name : names) {
    if (!result.empty()) result += ";";
    result += name;
  }
  return result;
}

// The fixed lookup tables and the key field each one has.
struct TLookupKey {
  const std::string* Table;
  const std::string* KeyField;
  int KeySize;
};

std::vector<TLookupKey> LookupKeys() {
  return {
      {&tblPriority, &fldPriority, LookupKeySize}, {&tblProject, &fldProject, LookupKeySize},
      {&tblStatus, &fldStatus, LookupKeySize},     {&tblExtStat, &fldExtStatus, LookupKeySize},
      {&tblCompany, &fldCustomer, CustomerSize},   {&tblTarget, &fldTarget, TargetSize},
      {&tblProduct, &fldProduct, LookupKeySize},   {&tblReqType, &fldReqType, LookupKeySize},
  };
}

TTableSchema LogSchema() {
  TSchemaBuilder b(tblLog);
  b.Field(fldID, ftInteger)
      .Field(fldTitle, ftString, TitleSize)
      .Field(fldPriority, ftString, LookupKeySize)
      .Field(fldResolution, ftMemo)
      .Field(fldResAuthor, ftString, LoginIdSize)
      .Field(fldResUpdate, ftDateTime)
      .Field(fldDescription, ftMemo)
      .Field(fldDescAuthor, ftString, LoginIdSize)
      .Field(fldDescDate, ftDateTime)
      .Field(fldDiscussCmt, ftInteger)
      .Field(fldNxtAction, ftDate)
      .Field(fldUpdated, ftDateTime)
      .Field(fldUpdatedBy, ftString, LoginIdSize)
      .Field(fldCloseDate, ftDateTime)
      .Field(fldClosed, ftSmallint)
      .Field(fldClosedBy, ftString, LoginIdSize)
      .Field(fldOpenDate, ftDateTime)
      .Field(fldCreateDate, ftDateTime)
      .Field(fldOwner, ftString, LoginIdSize)
      .Field(fldCoOwner, ftString, LoginIdSize)
      .Field(fldAuthor, ftString, LoginIdSize)
      .Field(fldApproved, ftSmallint)
      .Field(fldApproveBy, ftString, LoginIdSize)
      .Field(fldStatus, ftString, LookupKeySize)
      .Field(fldIntRefID, ftString, LookupKeySize)
      .Field(fldExtRefID, ftString, 30)
      .Field(fldExtStatus, ftString, LookupKeySize)
      .Field(fldEstEffort, ftFloat)
      .Field(fldActEffort, ftFloat)
      .Field(fldTarget, ftString, TargetSize)
      .Field(fldTargetDate, ftDate)
      .Field(fldCustomer, ftString, CustomerSize)
      .Field(fldProduct, ftString, LookupKeySize)
      .Field(fldProject, ftString, LookupKeySize)
      .Field(fldReqType, ftString, LookupKeySize)
      .Field(fldFlagCmt, ftInteger)
      .Field(fldCheckCmt, ftInteger);
  for (int i = 1; i <= 10; ++i) b.Field(CustomTextPrefix + std::to_string(i) + "_", ftString, 20);
  for (int i = 1; i <= 4; ++i) b.Field(CustomDatePrefix + std::to_string(i) + "_", ftDateTime);
  for (int i = 1; i <= 8; ++i) b.Field(CustomNumberPrefix + std::to_string(i) + "_", ftFloat);
  for (int i = 1; i <= 8; ++i) b.Field(CustomMarkerPrefix + std::to_string(i) + "_", ftSmallint);

  TTable table;
  DefineLogIndexes(table);
  b.Indexes(table.IndexDefs());
  return b.Result();
}

TTableSchema RulesSchema() {
  TSchemaBuilder b(tblRules);
  b.Field(fldRuleTableName, ftString, TableNameSize)
      .Field(fldRuleFieldName, ftString, FieldNameSize)
      .Field(fldRuleLabel, ftString, 40)
      .Field(fldRuleHint, ftString, 100)
      .Field(fldRuleDefault, ftString, 60)
      .Field(fldRuleLookupTab, ftString, TableNameSize)
      .Field(fldRuleProtected, ftSmallint)
      .Field(fldRuleCharCase, ftSmallint)
      .Field(fldRuleRequired, ftSmallint)
      .Field(fldRuleCalendar, ftSmallint)
      .Field(fldRuleFlags, ftInteger)
      .Field(fldRuleHelp, ftMemo)
      .Field(fldRuleTabSettings, ftMemo)
      .Primary(Join({fldRuleTableName, fldRuleFieldName}));
  return b.Result();
}

TTableSchema RulesReqSchema() {
  TSchemaBuilder b(tblRulesReq);
  b.Field(fldRuleTableName, ftString, TableNameSize)
      .Field(fldRuleFieldName, ftString, FieldNameSize)
      .Field(fldRuleID, ftInteger)
      .Field(fldRuleMasterFld, ftString, FieldNameSize)
      .Field(fldRuleValue, ftString, 60)
      .Field(fldRuleType, ftSmallint)
      .Field(fldRuleRelation, ftSmallint)
      .Primary(Join({fldRuleTableName, fldRuleFieldName, fldRuleID}));
  return b.Result();
}

TTableSchema LogAttSchema() {
  TSchemaBuilder b(tblLogAtt);
  b.Field(fldLogAttID, ftInteger)
      .Field(fldAttachID, ftInteger)
      .Field(fldName, ftString, 255)
      .Field(fldType, ftSmallint)
      .Field(fldObject, ftBlob)
      .Field(fldAttachDate, ftDateTime)
      .Field(fldLogAttUpdatedBy, ftString, LoginIdSize)
      .Primary(Join({fldLogAttID, fldAttachID}));
  return b.Result();
}

TTableSchema PeopleSchema() {
  TSchemaBuilder b(tblPeople);
  b.Field(fldLoginID, ftString, LoginIdSize)
      .Field(fldFirstName, ftString, 30)
      .Field(fldLastName, ftString, 30)
      .Field(fldMI, ftString, 4)
      .Field(fldFullName, ftString, 60)
      .Field(fldNetLogin, ftString, NetUserSize)
      .Field(fldEmail, ftString, 80)
      .Field(fldPerm, ftString, 10)
      .Field(fldAccessID, ftInteger)
      // A salted password hash in text form; empty until a password is set.
      .Field(fldPassword, ftString, 160)
      .Field(fldDefaultProject, ftString, LookupKeySize)
      .Field(fldProject, ftString, LookupKeySize)
      .Field(fldProfile, ftString, 255)
      .Field(fldProfileType, ftInteger)
      .Field(fldProfileInfo, ftMemo)
      .Field(fldSettings, ftMemo)
      .Field(fldInactive, ftSmallint)
      .Primary(fldLoginID)
      .Index(idxAll, Join({fldInactive, fldLoginID}), ixUnique | ixCaseInsensitive);
  return b.Result();
}

TTableSchema LookupSchema(const TLookupKey& key) {
  TSchemaBuilder b(*key.Table);
  b.Field(*key.KeyField, ftString, key.KeySize).Field(fldLookupsDescription, ftString, DescriptionSize);
  if (*key.Table == tblStatus) b.Field(fldAction, ftSmallint).Field(fldClose, ftSmallint);
  if (*key.Table == tblTarget) b.Field(fldDeliveryDate, ftDate);
  b.Field(fldInactive, ftSmallint)
      .Primary(*key.KeyField)
      .Index(idxAll, Join({fldInactive, *key.KeyField}), ixUnique | ixCaseInsensitive);
  return b.Result();
}

TTableSchema LogCmtSchema() {
  TSchemaBuilder b(tblLogCmt);
  b.Field(fldID, ftInteger)
      .Field(fldCommentID, ftInteger)
      .Field(fldCommentType, ftInteger)
      .Field(fldComments, ftMemo)
      .Field(fldLogCmtUpdatedBy, ftString, LoginIdSize)
      .Field(fldCommentDate, ftDateTime)
      .Field(fldRecipients, ftMemo)
      .Primary(Join({fldID, fldCommentID}));
  return b.Result();
}

TTableSchema LogRelSchema() {
  TSchemaBuilder b(tblLogRel);
  b.Field(fldID, ftInteger)
      .Field(fldRelation, ftInteger)
      .Field(fldOtherID, ftInteger)
      .Primary(Join({fldID, fldRelation, fldOtherID}));
  return b.Result();
}

TTableSchema LogChgSchema() {
  TSchemaBuilder b(tblLogChg);
  b.Field(fldID, ftInteger)
      .Field(fldChangeID, ftInteger)
      .Field(fldUpdated, ftDateTime)
      .Field(fldUpdatedBy, ftString, LoginIdSize)
      .Field(fldChangeInfo, ftMemo)
      .Primary(Join({fldID, fldChangeID}))
      .Index(idxChange, fldChangeID, ixUnique);
  return b.Result();
}

TTableSchema SysInfoSchema() {
  TSchemaBuilder b(tblSysInfo);
  b.Field(fldLoginID, ftString, LoginIdSize)
      .Field(NetUserFieldName, ftString, NetUserSize)
      .Field(fldConnected, ftInteger)
      .Field(fldConnTime, ftDateTime)
      .Field(fldConnLast, ftDateTime)
      .Field(fldConnects, ftInteger)
      .Field(fldElapsed, ftFloat)
      .Field(fldUpdate, ftDateTime)
      .Primary(fldLoginID);
  return b.Result();
}

TTableSchema LoginSchema() {
  TSchemaBuilder b(tblLogin);
  b.Field(NetUserFieldName, ftString, NetUserSize)
      .Field(fldLoginID, ftString, LoginIdSize)
      .Field(fldConnTime, ftDateTime)
      .Primary(Join({NetUserFieldName, fldLoginID}));
  return b.Result();
}

TTableSchema ContextsSchema() {
  TSchemaBuilder b(tblContexts);
  b.Field(fldContextID, ftString, 40)
      .Field(fldLoginID, ftString, 30)
      .Field(fldLastAction, ftDateTime)
      .Field(fldTabNo, ftInteger)
      .Field(fldTabID, ftInteger)
      .Field(fldData, ftMemo)
      .Primary(fldContextID);
  return b.Result();
}

TTableSchema SavedFormsSchema() {
  TSchemaBuilder b(tblSavedForms);
  b.Field(fldFormID, ftString, 40)
      .Field(fldRequestID, ftInteger)
      .Field(fldLoginID, ftString, 30)
      .Field(fldPostedDigest, ftString, 64)
      .Field(fldFormFields, ftMemo)
      .Field(fldSavedAt, ftDateTime)
      .Primary(fldFormID)
      .Index(idxSavedAt, fldSavedAt, 0);
  return b.Result();
}

TTableSchema OutboxSchema() {
  TSchemaBuilder b(tblOutbox);
  b.Field(fldMailID, ftInteger, 0, true)
      .Field(fldMailMade, ftDateTime)
      .Field(fldMailOwner, ftString, 120)
      .Field(fldMailHeldUntil, ftFloat)
      .Field(fldMailState, ftSmallint)
      .Field(fldMailHanded, ftSmallint)
      .Field(fldMailSubject, ftMemo)
      .Field(fldMailTo, ftMemo)
      .Field(fldMailText, ftBlob)
      .Field(fldMailResult, ftMemo)
      .Field(fldMailDone, ftDateTime)
      .Primary(fldMailID)
      .Index(idxMailState, Join({fldMailState, fldMailID}), 0);
  return b.Result();
}

TTableSchema RevTableSchema() {
  TSchemaBuilder b(tblRevTable);
  b.Field(fldRevTableName, ftString, 30).Field(fldRevision, ftFloat).Field(fldInfo, ftMemo).Primary(fldRevTableName);
  return b.Result();
}

TTableSchema LookupsSchema() {
  TSchemaBuilder b(tblLookups);
  b.Field(fldTable, ftString, TableNameSize)
      .Field(fldField, ftString, LookupKeySize)
      .Field(fldLookupsDescription, ftString, DescriptionSize)
      .Field(fldSort, ftFloat)
      .Field(fldNotes, ftMemo)
      .Field(fldInactive, ftSmallint)
      .Primary(Join({fldTable, fldField}))
      .Index(idxAll, Join({fldInactive, fldTable, fldField}), ixUnique | ixCaseInsensitive);
  return b.Result();
}

std::vector<TTableSchema> AllSchemas() {
  EnsureDataDictionary();
  std::map<std::string, TTableSchema> byName;
  auto put = [&](TTableSchema s) { byName[UpperCase(s.TableName)] = std::move(s); };
  put(LogSchema());
  put(RulesSchema());
  put(RulesReqSchema());
  put(LogAttSchema());
  put(PeopleSchema());
  for (const auto& key : LookupKeys()) put(LookupSchema(key));
  put(LogCmtSchema());
  put(LogRelSchema());
  put(LogChgSchema());
  put(SysInfoSchema());
  put(LoginSchema());
  put(ContextsSchema());
  put(RevTableSchema());
  put(LookupsSchema());
  put(SavedFormsSchema());
  put(OutboxSchema());

  std::vector<TTableSchema> result;
  for (const auto& name : SchemaTableNames()) result.push_back(byName.at(UpperCase(name)));
  return result;
}

// Removes a folder tree, ignoring errors (clean-up after a failure).
void RemoveQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string MakeStagingName() {
  std::random_device device;
  std::mt19937_64 random(device());
  std::ostringstream name;
  name << ".kestro-install-" << std::hex << random();
  return name.str();
}

// Writes a new file (never one that exists: O_EXCL); false when it exists.
bool WriteNewFile(const fs::path& path, const std::string& text, const char* what) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw ESchemaError(std::string("Cannot create the ") + what + " " + path.string() + ": " +
                       std::system_category().message(errno));
  }
  ssize_t written = ::write(fd, text.data(), text.size());
  int closeResult = ::close(fd);
  if (written != ssize_t(text.size()) || closeResult != 0) {
    std::error_code ignored;
    fs::remove(path, ignored);
    throw ESchemaError(std::string("Cannot write the ") + what + " " + path.string());
  }
  return true;
}

// The read-me page of a new server folder: what the system is, how to log
// in, what the main window shows and where things are.
// The print, mail and notification templates a new server folder starts
// with (Template/Print): work requests with their notes, as a page, as
// text and as RTF. Only the part between [log!start] and [log!end] repeats for each
// request of a report, so a report of many requests is one document (the
// section takes the work-request table's name as the site has it).
const char* const DefaultHTMLTemplate = R"(<html>
<head>
<meta charset="utf-8">
<title>Work Requests</title>
</head>
<body>
[log!start]
<h2>[_ID] &nbsp;[_Title]</h2>
<table border="0" cellpadding="3" cellspacing="0">
<tr><td><b>[_STATUS!label]</b></td><td>[_STATUS]</td><td><b>[_PRIORITY!label]</b></td><td>[_PRIORITY]</td></tr>
<tr><td><b>[_OWNER!label]</b></td><td>[_OWNER]</td><td><b>[_CO_OWNER!label]</b></td><td>[_CO_OWNER]</td></tr>
<tr><td><b>[_AUTHOR!label]</b></td><td>[_AUTHOR]</td><td><b>[_OPEN_DATE!label]</b></td><td>[_OPEN_DATE]</td></tr>
<tr><td><b>[_Customer!label]</b></td><td>[_Customer]</td><td><b>[_Product!label]</b></td><td>[_Product]</td></tr>
<tr><td><b>[_UPDATED_BY!label]</b></td><td>[_UPDATED_BY]</td><td><b>[_UPDATED!label]</b></td><td>[_UPDATED]</td></tr>
</table>
<h3>[_DESCRIPTION!label]</h3>
<p>[_DESCRIPTION]</p>
<h3>[_Resolution!label]</h3>
<p>[_Resolution]</p>
<h3>Notes ([notes!recordcount])</h3>
[notes!start]
<p><b>[notes._Updated_By]</b> [notes._Comment_Date]<br>[notes._Comments]</p>
[notes!end]
<hr>
[log!end]
</body>
</html>
)";

const char* const DefaultTextTemplate = R"([log!start]
Work Request [_ID]: [_Title]

[_STATUS!label]: [_STATUS]    [_PRIORITY!label]: [_PRIORITY]
[_OWNER!label]: [_OWNER]    [_CO_OWNER!label]: [_CO_OWNER]
[_AUTHOR!label]: [_AUTHOR]    [_OPEN_DATE!label]: [_OPEN_DATE]
[_Customer!label]: [_Customer]    [_Product!label]: [_Product]
[_UPDATED_BY!label]: [_UPDATED_BY]    [_UPDATED!label]: [_UPDATED]

[_DESCRIPTION!label]:
[_DESCRIPTION]

[_Resolution!label]:
[_Resolution]

Notes ([notes!recordcount]):
[notes!start]
[notes._Updated_By] [notes._Comment_Date]
[notes._Comments]

[notes!end]
----------------------------------------------------------------------

[log!end]
)";

// The same as a document a word processor opens: the control words set the
// font, the paragraphs and the tab stop of the labels; a value of several
// lines goes on indented as its first line is.
const char* const DefaultRTFTemplate =
    R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red0\green0\blue128;}
\pard\plain\f0\fs20
[log!start]
\pard\sb240\plain\f0\fs24\b Work Request [_ID]: [_Title]\par
\pard\tx2400\plain\f0\fs20\cf1 [_STATUS!label]:\tab\plain\f0\fs20 [_STATUS]\par
\pard\tx2400\plain\f0\fs20\cf1 [_PRIORITY!label]:\tab\plain\f0\fs20 [_PRIORITY]\par
\pard\tx2400\plain\f0\fs20\cf1 [_OWNER!label]:\tab\plain\f0\fs20 [_OWNER]\par
\pard\tx2400\plain\f0\fs20\cf1 [_CO_OWNER!label]:\tab\plain\f0\fs20 [_CO_OWNER]\par
\pard\tx2400\plain\f0\fs20\cf1 [_AUTHOR!label]:\tab\plain\f0\fs20 [_AUTHOR]\par
\pard\tx2400\plain\f0\fs20\cf1 [_OPEN_DATE!label]:\tab\plain\f0\fs20 [_OPEN_DATE]\par
\pard\tx2400\plain\f0\fs20\cf1 [_Customer!label]:\tab\plain\f0\fs20 [_Customer]\par
\pard\tx2400\plain\f0\fs20\cf1 [_Product!label]:\tab\plain\f0\fs20 [_Product]\par
\pard\tx2400\plain\f0\fs20\cf1 [_UPDATED_BY!label]:\tab\plain\f0\fs20 [_UPDATED_BY]\par
\pard\tx2400\plain\f0\fs20\cf1 [_UPDATED!label]:\tab\plain\f0\fs20 [_UPDATED]\par
\pard\sb120\plain\f0\fs20\b [_DESCRIPTION!label]\par
\pard\li360\plain\f0\fs20 [_DESCRIPTION]\par
\pard\sb120\plain\f0\fs20\b [_Resolution!label]\par
\pard\li360\plain\f0\fs20 [_Resolution]\par
\pard\sb120\plain\f0\fs20\b Notes ([notes!recordcount])\par
[notes!start]
\pard\li360\sb60\plain\f0\fs20\b [notes._Updated_By]\plain\f0\fs20  [notes._Comment_Date]\par
\pard\li360\plain\f0\fs20 [notes._Comments]\par
[notes!end]
\pard\plain\f0\fs20 ----------------------------------------------------------------------\par
[log!end]
}
)";

// The table template: the view's title over a table of its records (the
// columns it shows), with no detail section: crosstabs, the rules and the
// lookup tables are shown, mailed and saved as HTML through it.
const char* const TableTemplate = R"(<html>
<head>
<meta charset="utf-8">
<title>Kestro Table</title>
</head>
<body>
[$table.start]
<h3>[$table.title]</h3>
[$table.table]
[$table.end]
</body>
</html>
)";

// A default template with its main section named after the site's
// work-request table.
std::string WithMainSection(const std::string& text) {
  const std::string section = LowerCase(tblLog);
  std::string out = text;
  for (size_t at = out.find("[log!"); at != std::string::npos; at = out.find("[log!", at + section.size() + 2))
    out.replace(at + 1, 3, section);
  return out;
}

// Writes the templates a new server folder starts with, keeping any the
// folder holds already. wrote receives the files written.
void WriteDefaultTemplates(const fs::path& dir, std::vector<fs::path>& wrote) {
  const fs::path templates = dir / PrintTemplateFolder;
  std::error_code ec;
  fs::create_directories(templates, ec);
  if (ec) throw ESchemaError("Cannot create the template folder " + templates.string() + ": " + ec.message());
  for (const char* name : {"Default.htm", "Default.txt", "Default.rtf"})
    if (WriteNewFile(templates / name, InstalledTemplateText(name), "template")) wrote.push_back(templates / name);
  if (WriteNewFile(dir / TableTemplateFileName, InstalledTemplateText(TableTemplateFileName), "table template"))
    wrote.push_back(dir / TableTemplateFileName);
}

const char* const ReadMePage = R"(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro Read Me</title>
</head>
<body>
<h2>Pelmora Kestro</h2>
<p>Kestro is a multi-user work-request tracker: people record work requests, give each an owner,
follow it through its statuses to closure, relate requests to one another, add notes, flags and
attachments, and see them in filtered lists.</p>

<h3>Logging in</h3>
<p>The install made one person, <b>ADMIN</b>, of the System group, with a password that it printed
once (or read from its input). Log in as ADMIN with that password. Only the password's hash is stored: a lost
password is replaced by running <code>kestrodb password &lt;server folder&gt; &lt;login id&gt;</code>,
which prints a new one.</p>
<p>A database filled with <code>kestrodb demo</code> holds some fifty demo people. Each has the
password ADMIN had when the demo was filled in. A login id is the first letter of the first name
followed by the last name: Anna Abbott logs in as AABBOTT.</p>

<h3>The main window</h3>
<p>Each tab is a saved view of the work requests: My Requests, Co-Owned by Me, Closed by Me,
All Open, All Requests and Urgent Open. Double-click a request, or press Enter, to open it in the
work-request window; <i>New Work Request</i> in the File menu or on the tool bar starts a new one.
A field whose label is marked with * must be filled in before the request can be saved, and
<i>Usage Notes</i> in the Help menu of the work-request window tells what a field is for.</p>

<h3>Where things are</h3>
<ul>
<li>This server folder holds the shared settings <code>KestroSys.ini</code>, the database
<code>Kestro.db</code>, the list of the programs using it <code>KestroUsers.db</code>, the shared
tabs <code>Default.pkp</code>, this page, the table template <code>Table.htm</code> (the page
crosstabs, the rules and the lookup tables are shown, mailed and saved as) and the folder
<code>Template/Print</code> of the print, mail and notification templates (<code>Default.htm</code>,
<code>Default.txt</code>, <code>Default.rtf</code>).</li>
<li>Each user's own settings (window places, fonts, columns) are kept for the operating-system
user in <code>~/.config/Pelmora/Kestro.conf</code>.</li>
<li>The programs: <code>kestro /P &lt;server folder&gt;</code> is the desktop client;
<code>kestrodb</code> installs a database, fills in demo data, gives new passwords and lists the
tables; <code>kestroadm /P &lt;server folder&gt;</code> is the maintenance utility (backup,
compaction and repair, the shutdown schedule, the SQL set-up).</li>
</ul>

<h3>Several users</h3>
<p>Several programs and users on this host share the database safely. Writers on several machines
must not share the database file over a network folder; for several workstations the database
lives on an SQL server.</p>
</body>
</html>
)";

// The default columns with the display widths (characters) they start with.
const std::vector<std::pair<const std::string*, int>>& DefaultColumnWidths() {
  static const std::vector<std::pair<const std::string*, int>> columns = {
      {&fldID, 6},        {&fldTitle, 40},   {&fldStatus, 12},   {&fldPriority, 10},  {&fldOwner, 10},
      {&fldCustomer, 18}, {&fldProduct, 12}, {&fldOpenDate, 10}, {&fldNxtAction, 10}, {&fldTarget, 14}};
  return columns;
}

// The level, where the database lies (the server folder itself), no help
// file (none ships), the default columns of the work-request lists (key
// names; the values are the display widths in characters a list starts with)
// and the site secret.
void WriteSettingsFile(const fs::path& path, const std::string& siteSecret) {
  std::string text = "[" + std::string(SettingsSection) + "]\n" + DatabaseLevelKey + "=" +
                     std::to_string(CurrentDatabaseLevel) + "\n" + DatabasePathSetting + "=" + InstalledDatabasePath +
                     "\n" + HelpFileSetting + "=\n";
  text += "\n[" + tblLog + ":DefaultColumns]\n";
  for (const auto& [field, width] : DefaultColumnWidths()) text += *field + "=" + std::to_string(width) + "\n";
  // Mail goes out by SMTP, the kind this platform has; the server is set in
  // the options (Mail page) or as SMTPServer= in this section.
  text += "\n[" + std::string(MailSection) + "]\nMailType=" + std::to_string(mtSMTP) +
          "\nNotifyType=" + std::to_string(mtSMTP) + "\n";
  text += "\n[" + std::string(SecuritySection) + "]\n" + SiteSecretIdent + "=" + siteSecret + "\n";
  if (!WriteNewFile(path, text, "settings file"))
    throw ESchemaError("Cannot create the settings file " + path.string() + ": it exists");
}

void InsertAdmin(TDatabase& database, const std::string& passwordHash, const std::string& siteSecret,
                 const std::string& email) {
  std::string sql = "INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                    QuoteIdent(fldFirstName) + ", " + QuoteIdent(fldLastName) + ", " + QuoteIdent(fldFullName) + ", " +
                    QuoteIdent(fldPerm) + ", " + QuoteIdent(fldAccessID) + ", " + QuoteIdent(fldProfileType) + ", " +
                    QuoteIdent(fldInactive) + ", " + QuoteIdent(fldPassword) + ", " + QuoteIdent(fldEmail) +
                    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // The rights check value of login id "|" group guards the group against edits
  // outside the program.
  database.ExecSQL(sql,
                   {AdminLoginId, "System", "Administrator", "System Administrator", AdminGroupName,
                    int64_t(AccessCheckValue(std::string(AdminLoginId) + "|" + AdminGroupName, siteSecret)), 0, 0,
                    passwordHash.empty() ? TValue() : TValue(passwordHash), email.empty() ? TValue() : TValue(email)});
}

// The shared tab settings of a new database: a tab for each record set and
// one filtered view (the urgent open requests). Personal record sets are
// stored without a user ("<person field>=="), so each user sees their own;
// the views name no database (the program's main one).
std::string DefaultTabText(TDatabase& database) {
  static const char* const labels[RecordSetCount] = {"My Requests", "Co-Owned by Me", "Closed by Me", "All Open",
                                                     "All Requests"};
  TVeskTabList tabs;
  tabs.SetDatabase(&database);
  auto addTab = [&](const std::string& label, int recordSet) {
    TFilterTable* table = tabs.AddTab(label, -1);
    table->SetTableName(tblLog);
    SetRecordSet(*table, recordSet, std::string());
    return table;
  };
  for (int kind = 0; kind < RecordSetCount; ++kind) addTab(labels[kind], kind);
  TFilterTable* urgent = addTab("Urgent Open", 3);
  urgent->FilterList().AddValue(fldPriority, "1-Critical").SetMatchWhole(true);
  urgent->FilterList().AddAlternative(fldPriority, "2-High").SetMatchWhole(true);
  urgent->SetSortOrFilter(true);
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  tabs.SaveToIniMemo(memo);
  for (int i = 1; i <= tabs.Count(); ++i)
    memo.WriteString("Tab" + std::to_string(i) + ":Table", "DatabaseName", std::string());
  return memo.SaveToText();
}

}   // namespace

void EnsureDataDictionary() {
  if (StartsText("_", fldID)) InitDataDictionary();
}

std::string InstalledTemplateText(const std::string& fileName) {
  EnsureDataDictionary();
  if (SameText(fileName, "Default.htm")) return WithMainSection(DefaultHTMLTemplate);
  if (SameText(fileName, "Default.txt")) return WithMainSection(DefaultTextTemplate);
  if (SameText(fileName, "Default.rtf")) return WithMainSection(DefaultRTFTemplate);
  if (SameText(fileName, TableTemplateFileName)) return TableTemplate;
  return {};
}

std::vector<std::string> InstalledDefaultColumns() {
  EnsureDataDictionary();
  std::vector<std::string> names;
  for (const auto& column : DefaultColumnWidths()) names.push_back(*column.first);
  return names;
}

std::vector<std::string> SchemaTableNames() {
  EnsureDataDictionary();
  std::vector<std::string> names(DatabaseTables.begin(), DatabaseTables.end());
  names.push_back(tblLookups);
  names.push_back(tblSavedForms);
  names.push_back(tblOutbox);
  return names;
}

bool HasTableSchema(const std::string& tableName) {
  for (const auto& name : SchemaTableNames())
    if (SameText(name, tableName)) return true;
  return false;
}

TTableSchema TableSchema(const std::string& tableName) {
  for (auto& schema : AllSchemas())
    if (SameText(schema.TableName, tableName)) return schema;
  throw ESchemaError("No table \"" + tableName + "\" in the database layout");
}

std::string LookupKeyField(const std::string& tableName) {
  EnsureDataDictionary();
  if (SameText(tableName, tblPeople)) return fldLoginID;
  for (const auto& key : LookupKeys())
    if (SameText(*key.Table, tableName)) return *key.KeyField;
  return {};
}

bool CreateLayoutTable(TDatabase& database, const std::string& tableName) {
  if (database.TableExists(tableName)) return false;
  const TTableSchema schema = TableSchema(tableName);
  if (!database.IsSQLBased()) {
    database.CreateTable(schema.TableName, schema.Fields, schema.Indexes);
    return true;
  }
  TTableCreate creator([&database](const std::string& sql) { database.ExecSQL(sql); });
  TTableSource source;
  source.TableName = schema.TableName;
  source.Fields = schema.Fields;
  source.Indexes = schema.Indexes;
  const std::string serverName = TTableCreate::ServerTableName(schema.TableName);
  creator.CreateTable(source, serverName, true);
  creator.CreateIndexes(serverName, true);
  return true;
}

void CreateDatabaseTables(TDatabase& database) {
  auto schemas = AllSchemas();
  TTransaction transaction(database);
  for (const auto& schema : schemas) database.CreateTable(schema.TableName, schema.Fields, schema.Indexes);
  transaction.Commit();
}

bool DatabaseExists(const std::string& folder) {
  std::error_code ec;
  return fs::exists(fs::path(folder) / DatabaseFileName, ec);
}

void InstallDatabase(const std::string& folder) { InstallDatabase(folder, std::string()); }

void InstallDatabase(const std::string& folder, const std::string& adminPasswordHash) {
  InstallDatabase(folder, adminPasswordHash, std::string());
}

void InstallDatabase(const std::string& folder, const std::string& adminPasswordHash, const std::string& adminEmail) {
  if (folder.empty()) throw ESchemaError("No database folder given");
  if (!adminEmail.empty() && !IsValidMailAddress(adminEmail))
    throw ESchemaError("\"" + adminEmail + "\" is not a mail address");
  fs::path dir(folder);
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    throw ESchemaError("Cannot install into " + folder + ": it is not a folder");
  if (DatabaseExists(folder))
    throw ESchemaError("Cannot install into " + folder + ": the folder already holds a database (" +
                       (dir / DatabaseFileName).string() + ")");
  if (fs::exists(dir / SystemSettingsFileName, ec))
    throw ESchemaError("Cannot install into " + folder + ": the folder already holds a settings file (" +
                       (dir / SystemSettingsFileName).string() + ")");

  // Drawn before anything is made: without a random source nothing is left.
  const std::string siteSecret = NewSiteSecret();
  bool madeFolder = false;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directories(dir, ec) || ec)
      throw ESchemaError("Cannot create the folder " + folder + ": " + ec.message());
    madeFolder = true;
  }
  // The database is built in a private staging folder inside the target and
  // moved into place only when it is complete, so a failure leaves no
  // half-made database behind.
  fs::path staging = dir / MakeStagingName();
  std::string tabText;
  try {
    if (!fs::create_directory(staging, ec) || ec)
      throw ESchemaError("Cannot write in the folder " + folder + ": " + ec.message());
    {
      TSession session("Install");
      TDatabase& database = session.OpenDatabase("Install", staging.string(), true);
      CreateDatabaseTables(database);
      InsertAdmin(database, adminPasswordHash, siteSecret, adminEmail);
      tabText = DefaultTabText(database);
      // The query planner's statistics of what the install wrote.
      database.UpdateStatistics();
      // Everything into the database file itself before it is moved: the
      // write-ahead log stays behind in the staging folder.
      database.QueryValue("PRAGMA wal_checkpoint(TRUNCATE)");
      session.CloseDatabase("Install");
    }
    fs::path target = dir / DatabaseFileName;
    // link() refuses an existing target, so a database that appeared while we
    // built ours is never replaced.
    if (::link((staging / DatabaseFileName).c_str(), target.c_str()) != 0)
      throw ESchemaError("Cannot place the database " + target.string() + ": " + std::system_category().message(errno));
    try {
      WriteSettingsFile(dir / SystemSettingsFileName, siteSecret);
    } catch (...) {
      fs::remove(target, ec);
      throw;
    }
    // A tab settings file, read-me page or template the folder holds already
    // stays as it is; a failure takes out what this install wrote.
    std::vector<fs::path> wrote;
    try {
      if (WriteNewFile(dir / DefaultTabFileName, tabText, "tab settings file"))
        wrote.push_back(dir / DefaultTabFileName);
      if (WriteNewFile(dir / ReadMePageFileName, ReadMePage, "read-me page")) wrote.push_back(dir / ReadMePageFileName);
      WriteDefaultTemplates(dir, wrote);
    } catch (...) {
      for (const fs::path& file : wrote) fs::remove(file, ec);
      fs::remove(dir / SystemSettingsFileName, ec);
      fs::remove(target, ec);
      throw;
    }
    RemoveQuietly(staging);
  } catch (...) {
    RemoveQuietly(staging);
    if (madeFolder) RemoveQuietly(dir);
    throw;
  }
  SetSiteSecret(siteSecret);
}

bool SetPersonPasswordHash(TDatabase& database, const std::string& loginId, const std::string& passwordHash) {
  EnsureDataDictionary();
  const std::string people = QuoteIdent(database.StoredTableName(tblPeople));
  const std::string where = " WHERE UPPER(" + QuoteIdent(fldLoginID) + ") = UPPER(?)";
  if (database.QueryValue("SELECT COUNT(*) FROM " + people + where, {loginId}).AsInteger() != 1) return false;
  database.ExecSQL("UPDATE " + people + " SET " + QuoteIdent(fldPassword) + " = ?" + where,
                   {passwordHash.empty() ? TValue() : TValue(passwordHash), loginId});
  return true;
}

std::string PersonPasswordHash(TDatabase& database, const std::string& loginId) {
  EnsureDataDictionary();
  TValue value = database.QueryValue("SELECT " + QuoteIdent(fldPassword) + " FROM " +
                                         QuoteIdent(database.StoredTableName(tblPeople)) + " WHERE UPPER(" +
                                         QuoteIdent(fldLoginID) + ") = UPPER(?)",
                                     {loginId});
  return value.IsNull() ? std::string() : value.AsString();
}

int ReadDatabaseLevel(const std::string& folder) {
  const fs::path path = fs::path(folder) / SystemSettingsFileName;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return -1;
  // Read by the settings store's own rules, as the programs read it.
  TIniMemo settings(path.string());
  return settings.ReadInteger(SettingsSection, DatabaseLevelKey, -1);
}

void LoadSiteSecurity(const std::string& folder) {
  const fs::path path = fs::path(folder) / SystemSettingsFileName;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    LoadSecuritySettings([](const std::string&, const std::string&, const std::string& value) { return value; });
    return;
  }
  TIniMemo settings(path.string());
  LoadSecuritySettings(settings);
}

TSyncMode ReadSyncMode(const std::string& folder) {
  const fs::path path = fs::path(folder) / SystemSettingsFileName;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return smNormal;
  TIniMemo settings(path.string());
  return SameText(settings.ReadString(SettingsSection, SynchronousKey, ""), "FULL") ? smFull : smNormal;
}

TDatabase& OpenKestroDatabase(TSession& session, const std::string& alias, const std::string& folder, bool readOnly) {
  session.SetSyncMode(ReadSyncMode(folder));
  return session.OpenDatabase(alias, folder, false, readOnly);
}

bool FolderUsesSQL(const std::string& folder) {
  const fs::path path = fs::path(folder) / SystemSettingsFileName;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  TIniMemo settings(path.string());
  return settings.ReadBool(SettingsSection, "UseSQL", false);
}

TDatabase& OpenFolderDatabase(TSession& session, const std::string& alias, const std::string& folder, bool readOnly) {
  if (!FolderUsesSQL(folder)) return OpenKestroDatabase(session, alias, folder, readOnly);
  EnsureDataDictionary();
  TIniMemo settings((fs::path(folder) / SystemSettingsFileName).string());
  LoadSecuritySettings(settings);   // the password is deciphered with the site's key
  TVeskSQLConnect connection;
  try {
    connection.ReadSettings(settings);
    PrepareOracleNames();
    return session.OpenODBCDatabase(alias, connection.OdbcAttributes());
  } catch (const std::exception& e) {
    throw ESchemaError("The folder " + folder + " uses the SQL server's database ([Settings] UseSQL), which " +
                       "cannot be opened: " + e.what());
  }
}

TDatabaseInfo ReadDatabaseInfo(const std::string& folder) {
  std::error_code ec;
  if (folder.empty()) throw ESchemaError("No database folder given");
  if (!fs::exists(folder, ec)) throw ESchemaError("The database folder " + folder + " does not exist");
  if (!fs::is_directory(folder, ec)) throw ESchemaError(folder + " is not a folder");
  TDatabaseInfo info;
  info.Folder = folder;
  const bool server = FolderUsesSQL(folder);
  info.FileName = server ? std::string("the SQL server's database of ") + SystemSettingsFileName
                         : (fs::path(folder) / DatabaseFileName).string();
  if (!server && !DatabaseExists(folder))
    throw ESchemaError("The folder " + folder + " holds no database (" + info.FileName + " is missing)");
  info.DatabaseLevel = ReadDatabaseLevel(folder);
  try {
    TSession session("Info");
    TDatabase& database = OpenFolderDatabase(session, "Info", folder, true);
    for (const auto& name : database.TableNames()) {
      TTableInfo table;
      table.TableName = name;
      table.RowCount = database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(name)).AsInteger();
      info.Tables.push_back(table);
    }
  } catch (const EDBEngineError& e) {
    throw ESchemaError("Cannot read the database " + info.FileName + ": " + e.what());
  }
  return info;
}
