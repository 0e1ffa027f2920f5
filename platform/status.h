// Errors as values: every platform call that can fail returns a Status.
#pragma once

#include <string>
#include <utility>

namespace quillmar {

// A failure must be looked at: a call whose Status is dropped does not
// compile warning-free.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(int code, std::string text) : code_(code), text_(std::move(text)) {}

  static Status Ok() { return Status(); }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  // Operator-facing text of the failure; empty when ok().
  const std::string& text() const { return text_; }

 private:
  int code_ = 0;
  std::string text_;
};

}  // namespace quillmar
