// The engine error code a call raises, for tests.
#pragma once

#include "engine/Types.h"

#include <string>

// The error code the call raises, 0 when it raises none; the message goes to text.
template <typename TCall>
int ErrorOf(TCall call, std::string* text = nullptr) {
  try {
    call();
  } catch (const EDBEngineError& e) {
    if (text) *text = e.what();
    return e.ErrorCode();
  }
  return 0;
}
