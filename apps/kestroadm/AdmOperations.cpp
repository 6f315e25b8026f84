// The joint between the utility and the shared verify, repair and
// compaction run (maintenance/Tumain.h): the utility has counted the users
// and written the opening lines; the run does the tables, the settings and
// the final line.
#include "AdmRun.h"

#include "data/MsgBox.h"
#include "engine/Database.h"
#include "intake/PavletSettings.h"
#include "intake/ScanCycle.h"
#include "maintenance/Tumain.h"

TAdmExitCode RunPackOperation(TAdmRun& run) {
  // No other program uses the database now: the claims of intakes that
  // stopped after storing their requests are forgotten.
  if (TDatabase* main = run.MainDatabase(); main && !main->IsSQLBased()) {
    try {
      if (const int cleared = ClearStaleClaims(*main, WorkingFolderOf(run.ServerPath())))
        run.LogMessage("", "Claims of stopped intakes forgotten: " + std::to_string(cleared), lkLogOnly, true);
    } catch (const std::exception& e) {
      run.LogMessage("", std::string("Claims of stopped intakes kept: ") + e.what(), lkLogOnly, true);
    }
  }
  TPackOptions options;
  options.Compact = run.CompactTables;
  options.StopOnError = run.HaltOnError;
  options.Caption = run.CompactTables ? "Compact/Repair" : "Repair";
  const TPackResult result = RunPackTables(run.Session(), options, run.TableList(), run);
  if (result.Refused) return ecRefused;
  // An error that ended the run was shown (and logged) by the run itself.
  return result.Failed || result.Cancelled ? ecFailed : ecDone;
}
