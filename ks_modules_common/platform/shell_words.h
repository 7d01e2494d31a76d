// Building /bin/sh command lines from words without letting any value act as shell syntax:
// every variable word is quoted when it needs it, and only the caller's own fixed syntax
// ("&&", a glob of its own) goes into the line bare.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks {

// True when `word` reaches the shell as itself without quoting: non-empty and made only of
// the characters [A-Za-z0-9_@%+=:,./-].
bool is_plain_shell_word(std::string_view word);

// `word` as one shell word: unchanged when it is plain, otherwise in POSIX single quotes
// with every "'" written as '\'' ; the empty word becomes ''.
std::string shell_quote(std::string_view word);

// An ordered list of words that becomes one shell line, words joined by one blank.
class ShellLine {
 public:
  // Appends a variable word; it will be quoted when it needs it.
  ShellLine& add(std::string word);
  // Appends a word that is shell syntax of the caller ("&&", "*.kscp"); goes in bare.
  // Never pass a value that came from outside.
  ShellLine& add_syntax(std::string word);
  // Appends the words of `other` after ours, keeping their kinds.
  ShellLine& append(const ShellLine& other);

  // The words as given, unquoted, in order.
  std::vector<std::string> words() const;
  // The shell line: each word quoted as needed, joined with one blank.
  std::string str() const;
  bool empty() const { return words_.empty(); }

 private:
  struct Word {
    std::string text;
    bool syntax = false;
  };
  std::vector<Word> words_;
};

}  // namespace ks
