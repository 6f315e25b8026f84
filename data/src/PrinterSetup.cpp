/*
 * Shows the printer setup and takes over the orientation only on acceptance.
 */
#include "data/PrinterSetup.h"

#include "platform/DialogService.h"

bool ExecutePrinterSetup(bool& portrait) {
  bool chosen = portrait;
  if (DialogService().PrinterSetup(chosen, 162)) portrait = chosen;
  return true;
}
