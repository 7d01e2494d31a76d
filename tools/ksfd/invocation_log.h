// The stand-in archiver's invocation log: one line per run, holding the working directory
// and every argument word, each percent-encoded so blanks, line breaks and empty words stay
// unambiguous. The stand-in appends; tests read it back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ksfd_standin {

struct Invocation {
  std::string cwd;
  std::vector<std::string> args;  // argv[1..], as received
};

// `text` with every byte outside [A-Za-z0-9_@+=:,./-] written as %XX, so the result holds
// no blank, no line break and no bare "%"; the empty word becomes "%".
std::string encode_word(std::string_view text);

// Inverse of encode_word; nothing is checked beyond the %XX form.
std::string decode_word(std::string_view text);

// The log line of `call`, line feed included.
std::string format_invocation(const Invocation& call);

// Every invocation logged in the file `path`, in order; empty when the file is missing.
std::vector<Invocation> read_invocations(const std::string& path);

}  // namespace ksfd_standin
