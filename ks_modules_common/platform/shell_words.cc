// Shell word quoting; see shell_words.h.
#include "ks_modules_common/platform/shell_words.h"

namespace ks {

// The empty word is not plain, so shell_quote writes it as '' instead of leaving nothing; a bare
// empty word would vanish from the line and its argument with it.
bool is_plain_shell_word(std::string_view word) {
  if (word.empty()) return false;
  // Pattern: [A-Za-z0-9_@%+=:,./-]+ ; nothing here is special to /bin/sh in any position.
  for (char c : word) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) continue;
    switch (c) {
      case '_': case '@': case '%': case '+': case '=':
      case ':': case ',': case '.': case '/': case '-':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::string shell_quote(std::string_view word) {
  if (is_plain_shell_word(word)) return std::string(word);
  // Example: "it's" becomes 'it'\''s': the quote closes, a backslash-escaped quote follows, and a
  // new quoted run reopens for the rest.
  std::string quoted = "'";
  for (char c : word) {
    // Nothing is special inside single quotes except the closing quote itself.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

ShellLine& ShellLine::add(std::string word) {
  words_.push_back({std::move(word), false});
  return *this;
}

ShellLine& ShellLine::add_syntax(std::string word) {
  words_.push_back({std::move(word), true});
  return *this;
}

ShellLine& ShellLine::append(const ShellLine& other) {
  words_.insert(words_.end(), other.words_.begin(), other.words_.end());
  return *this;
}

std::vector<std::string> ShellLine::words() const {
  std::vector<std::string> texts;
  texts.reserve(words_.size());
  for (const Word& word : words_) texts.push_back(word.text);
  return texts;
}

std::string ShellLine::str() const {
  std::string line;
  for (const Word& word : words_) {
    if (!line.empty()) line += ' ';
    // A blank goes between words; since a quoted variable word is never empty (the empty one is
    // ''), each such word after the first gets its separating blank.
    line += word.syntax ? word.text : shell_quote(word.text);
  }
  return line;
}

}  // namespace ks
