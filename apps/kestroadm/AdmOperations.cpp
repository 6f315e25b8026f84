// The joint between the utility and the shared verify, repair and
// compaction run (maintenance/Tumain.h): the utility has counted the users
// and written the opening lines; the run does the tables, the settings and
// the final line.
#include "AdmRun.h"

#include "data/MsgBox.h"
#include "maintenance/Tumain.h"

TAdmExitCode RunPackOperation(TAdmRun& run) {
  TPackOptions options;
  options.Compact = run.CompactTables;
  options.StopOnError = run.HaltOnError;
  options.Caption = run.CompactTables ? "Compact/Repair" : "Repair";
  const TPackResult result = RunPackTables(run.Session(), options, run.TableList(), run);
  if (result.Refused) return ecRefused;
  if (!result.ErrorText.empty() && !run.Unattended()) run.ShowBox(options.Caption, result.ErrorText, mtError, mbOK);
  return result.Failed || result.Cancelled ? ecFailed : ecDone;
}
