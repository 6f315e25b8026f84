// The printer set-up, shown through the dialog service.
#pragma once

// Sets the printer's orientation from portrait, shows the printer set-up
// dialog (help context 162) and sets portrait to the orientation chosen.
// Without a GUI (or when cancelled) portrait keeps its value. Returns true.
bool ExecutePrinterSetup(bool& portrait);
