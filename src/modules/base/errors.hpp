#pragma once

#include <stdexcept>
#include <string>

namespace korvane {

// Raised where the caller must tell a malformed input apart from other failures (an invalid
// document, a database that is not an entity). The message is the user's text.
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised by the readers for an entity database whose stored content this system could never
// have written: text that is not valid UTF-8, a gene quantity that is no integer. Deliberately
// not a FormatError: the summary turns format errors into an invalid result, while a damaged
// file must reach the user as the failure it is.
class CorruptDatabase : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised by a long job that was asked to stop between two of its steps (the application is
// closing, or the user interrupted the command). Whatever the job had begun writing is gone
// by the time this is raised.
class OperationCancelled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace korvane
