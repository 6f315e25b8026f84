// The joint between the utility and the shared verify, repair and
// compaction run. Until that run is part of the maintenance library, the
// compaction reports that it is not available and fails.
#include "AdmRun.h"

TAdmExitCode RunPackOperation(TAdmRun& run) {
  run.LogMessage("Compact/Repair", "Verify, repair and compaction are not available in this build.", lkError, true);
  run.EndRun(run.CompactTables ? "Compact/Repair Failed" : "Repair Failed", run.Unattended() ? lkLogOnly : lkError);
  return ecFailed;
}
