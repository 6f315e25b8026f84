// The main window lives in MainForm.h; this name is kept for its includers.
#pragma once

#include "client/MainForm.h"
