// Helpers shared by the CLI data fuzz targets.
#pragma once

#include "MailCLI/value.h"

namespace mailcli::fuzz {

// Whether an XML element occurs anywhere in `value` (the writer refuses those).
inline bool holds_xml(const Value& value) {
  if (value.is_xml()) return true;
  if (value.is_list()) {
    for (const Value& item : value.as_list()) {
      if (holds_xml(item)) return true;
    }
  }
  if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) {
      if (holds_xml(item)) return true;
    }
  }
  return false;
}

// Whether a dictionary anywhere holds a key that begins with "Password": written back, such
// an entry can read as a password entry, whose value ends by its own terminator rule.
inline bool holds_password_key(const Value& value) {
  if (value.is_list()) {
    for (const Value& item : value.as_list()) {
      if (holds_password_key(item)) return true;
    }
  }
  if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) {
      if (key.view().starts_with("Password") || holds_password_key(item)) return true;
    }
  }
  return false;
}

}  // namespace mailcli::fuzz
