// Writes CLI values as CLI text. Texts are escaped so that whatever they hold, the quoted
// string ends exactly at its closing quote and the command line stays one line.
#include "MailCLI/writer.h"

#include <fmt/format.h>

#include "MailCLI/errors.h"
#include "MailCLI/reader.h"

namespace mailcli {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the server escape that starts at text[i] (a backslash): 2 for \\ \" \r \n \e
// \t, 4 for a backslash and three digits, 0 when the backslash starts none.
size_t escape_length(std::string_view text, size_t i) {
  if (i + 1 >= text.size()) return 0;
  switch (text[i + 1]) {
    case '\\': case '"': case 'r': case 'n': case 'e': case 't': return 2;
    default: break;
  }
  if (i + 3 < text.size() && is_ascii_digit(text[i + 1]) && is_ascii_digit(text[i + 2]) &&
      is_ascii_digit(text[i + 3])) {
    return 4;
  }
  return 0;
}

void write_text(std::string_view text, std::string& out) {
  // Two quote marks travel unchanged: the server's own way of writing the empty text.
  if (text == "\"\"") {
    out += text;
    return;
  }
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      // A raw line break would end the command line and start another command.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': {
        // Escapes read from the server go back as they came; any other backslash is
        // doubled so it can never escape the closing quote.
        size_t length = escape_length(text, i);
        if (length == 0) {
          out += "\\\\";
        } else {
          out.append(text.substr(i, length));
          i += length - 1;
        }
        break;
      }
      default: out += c;
    }
  }
  out += '"';
}

void write_value(const Value& value, int depth, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::kText: write_text(value.as_text(), out); return;
    case Value::Kind::kDict: {
      if (depth >= kMaxNesting) throw ValueError(fmt::format("CLI value nested deeper than {} levels", kMaxNesting));
      out += '{';
      for (const auto& [key, item] : value.as_dict()) {
        write_text(key, out);
        out += " = ";
        write_value(item, depth + 1, out);
        out += ';';
      }
      out += '}';
      return;
    }
    case Value::Kind::kList: {
      if (depth >= kMaxNesting) throw ValueError(fmt::format("CLI value nested deeper than {} levels", kMaxNesting));
      out += '(';
      bool first = true;
      for (const Value& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        write_value(item, depth + 1, out);
      }
      out += ')';
      return;
    }
    case Value::Kind::kInteger: out += fmt::format("#{}", value.as_integer()); return;
    case Value::Kind::kDateTime: {
      const DateTime& d = value.as_date_time();
      out += fmt::format("#T{:02}-{:02}-{:04}_{:02}:{:02}:{:02}", d.day(), d.month(), d.year(), d.hour(),
                         d.minute(), d.second());
      return;
    }
    case Value::Kind::kIP: {
      const IP& ip = value.as_ip();
      out += "#I[" + ip.address_text() + "]";
      if (ip.port()) out += ":" + *ip.port();
      return;
    }
    case Value::Kind::kBoolean: out += value.as_boolean() ? "true" : "false"; return;
    case Value::Kind::kNull: out += "#NULL#"; return;
    case Value::Kind::kXml: throw TypeError("an XML element can not be written as CLI data");
  }
}

}  // namespace

std::string parse_to_CLI_object(const Value& native_object) {
  std::string out;
  write_value(native_object, 0, out);
  return out;
}

}  // namespace mailcli
