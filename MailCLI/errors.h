// Errors of the mail server protocol client. The CLIError family holds exactly the four
// failures of the protocol itself; the other kinds here report bad arguments or values and
// stand outside the family, so catching CLIError never swallows them.
#pragma once

#include <stdexcept>
#include <string>

namespace mailcli {

// Root of the protocol client's own failures. Carries its message unchanged (empty when
// none is given); the library never raises a bare CLIError.
class CLIError : public std::runtime_error {
 public:
  explicit CLIError(const std::string& message = "") : std::runtime_error(message) {}
};

// The server closed or aborted the connection while a reply was being read.
class ConnectionTimeOut : public CLIError {
 public:
  explicit ConnectionTimeOut(const std::string& message = "Server has closed the connection due time out")
      : CLIError(message) {}
};

// The server refused a command; raised with the reply record's text form as message.
class CommandFailedError : public CLIError {
 public:
  explicit CommandFailedError(const std::string& message = "Failed while executing the command")
      : CLIError(message) {}
};

// Reply data that does not read as exactly one CLI value.
class NotValidCLIStringError : public CLIError {
 public:
  explicit NotValidCLIStringError(const std::string& message = "Can not parse this string")
      : CLIError(message) {}
};

// The server refused the user name or password, or the login attempts ran out.
class FailedLogin : public CLIError {
 public:
  explicit FailedLogin(const std::string& message = "Wrong username or password") : CLIError(message) {}
};

// Outside the family: a value of the right form that does not convert (a number beyond
// 64 bits, a date that names no real moment, an address that is none), or an argument
// outside its allowed set.
class ValueError : public std::invalid_argument {
 public:
  explicit ValueError(const std::string& message) : std::invalid_argument(message) {}
};

// Outside the family: a value of a kind that the operation does not take (a CLI value
// read as the wrong kind, an XML element given to the writer, a wrong argument type).
class TypeError : public std::invalid_argument {
 public:
  explicit TypeError(const std::string& message) : std::invalid_argument(message) {}
};

// Outside the family: a missing field or a forbidden combination of arguments.
class AttributeError : public std::logic_error {
 public:
  explicit AttributeError(const std::string& message) : std::logic_error(message) {}
};

// Outside the family: an XML element of the reply that is not one well-formed document.
class XmlError : public std::runtime_error {
 public:
  explicit XmlError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace mailcli
