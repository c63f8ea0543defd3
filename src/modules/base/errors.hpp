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

// Raised by a long job that was asked to stop between two of its steps (the application is
// closing, or the user interrupted the command). Whatever the job had begun writing is gone
// by the time this is raised.
class OperationCancelled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace korvane
