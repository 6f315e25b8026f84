// The mail settings and the person look-up the mail senders share.
#include "data/MailInfo.h"

#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/StringList.h"
#include "engine/Table.h"

#include <filesystem>
#include <memory>

void TVeskMailInfo::LoadFromIni(TIniMemo& memo) {
  memo.UpdateFile();   // a file store reads the file afresh
  FMailType = memo.ReadInteger(MailSection, "MailType", mtMAPI);
  FNotifyType = memo.ReadInteger(MailSection, "NotifyType", mtSMTP);
  FSMTPServer = memo.ReadString(MailSection, "SMTPServer", "");
  FSMTPTimout = memo.ReadInteger(MailSection, "SMTPTimout", 120);
  FEncoding = meMIME;
  FSourceFile = memo.FileName();
}

void TVeskMailInfo::SaveToIni(TIniMemo& memo) {
  TIniUpdate update(memo);
  memo.WriteInteger(MailSection, "MailType", FMailType);
  memo.WriteInteger(MailSection, "NotifyType", FNotifyType);
  memo.WriteString(MailSection, "SMTPServer", FSMTPServer);
  memo.WriteInteger(MailSection, "SMTPEncoding", 0);
  update.Done();
}

int BodyTypeOfFile(const std::string& fileName) {
  std::string ext = LowerCase(std::filesystem::path(fileName).extension().string());
  if (ext.find("txt") != std::string::npos) return bkText;
  if (ext.find("htm") != std::string::npos) return bkHTML;
  return bkNone;
}

std::string BodyContentType(int kind) {
  if (kind == bkText) return "text/plain";
  if (kind == bkHTML) return "text/html";
  return std::string();
}

namespace {

TValue FieldValue(const TField& field) {
  try {
    if (field.DataType() == ftString || field.DataType() == ftMemo) return TValue(field.AsString());
    TValue value = field.Value();
    if (value.IsNull()) return TValue(std::string());
    return value;
  } catch (...) {
    return TValue(std::string());
  }
}

}   // namespace

TValue GetPersonValue(TTable& people, const std::string& loginId, const std::string& fieldName) {
  TValue result{std::string()};
  if (!people.Active() || !people.FindField(fieldName)) return result;
  // The caller's row is the person: read it there.
  if (people.FieldCount() > 0 && !people.IsEmpty() && SameText(people.Fields(0).AsString(), loginId))
    return FieldValue(people.FieldByName(fieldName));
  try {
    TTable look(people.Database());
    look.SetTableName(people.TableName());
    look.Open();
    SelectAllIndex(look);
    // The index starts with the inactive flag: active people first.
    for (const TValue& flag : {TValue(0), TValue(1), TValue()})
      if (look.FindKey({flag, TValue(loginId)})) return FieldValue(look.FieldByName(fieldName));
  } catch (...) {
    // a table that cannot be read gives no value
  }
  return result;
}
