// The field forms of the check value and the password hash.
#include "data/Crypt.h"

#include "engine/DataSet.h"

namespace {

// Null, empty and unreadable fields all become 0, which is also the check value of empty text.
int32_t FieldIntegerOrZero(const TField& field) {
  try {
    if (field.IsNull()) return 0;
    std::string text = field.AsString();
    if (text.empty()) return 0;
    return int32_t(field.AsInteger());
  } catch (...) {
    return 0;
  }
}

}   // namespace

void SetFieldHash(const std::string& text, TField& field) {
  if (text.empty())
    field.Clear();
  else
    field.SetAsInteger(AccessCheckValue(text));
}

// Empty text therefore matches a field that SetFieldHash cleared. Any exception, a failed HMAC
// included, counts as no match.
bool CheckFieldHash(const std::string& text, const TField& field) {
  try {
    return AccessCheckValue(text) == FieldIntegerOrZero(field);
  } catch (...) {
    return false;
  }
}

void SetPasswordField(const std::string& password, TField& field, int iterations) {
  if (password.empty())
    field.Clear();
  else
    field.SetAsString(HashPassword(password, iterations));
}

bool CheckPasswordField(const std::string& password, const TField& field) {
  try {
    std::string stored = field.IsNull() ? std::string() : field.AsString();
    // A field without a hash accepts only the empty password, and a field with one never accepts
    // it, mirroring SetPasswordField.
    if (stored.empty()) return password.empty();
    return !password.empty() && VerifyPassword(password, stored);
  } catch (...) {
    return false;
  }
}
