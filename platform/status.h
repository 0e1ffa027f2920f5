// Errors as values: every platform call that can fail returns a Status.
//
// A Status carries one code and an operator-facing text. Every code belongs
// to one domain, and each domain is a closed set:
// - the system's own errors: errno values as the kernel reports them (1 to
//   4095), made with Status::System();
// - every other domain: an enum class that names all of its codes and owns
//   a block of values above the errno range (ErrorDomain below).
// So a code means one thing wherever it is read: no domain's code equals an
// errno value or a code of another domain. Callers test a failure with the
// predicates (s.Is(FileError::kNoRecord), s.IsIn<FileError>(),
// s.IsSystem()), never against a bare number.
//
// Any thread.
#pragma once

#include <cerrno>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

namespace quillmar {

// Where each domain's codes lie: one place for every block, so that no two
// overlap.
namespace error_block {
inline constexpr int kSystemEnd = 0x1000;  // errno values lie below (the kernel's limit is 4095)
inline constexpr int kSize = 0x1000;       // a domain's codes: [its base, base + kSize)
inline constexpr int kRecordFile = 0x1000;   // FileError (platform/record_file.h)
inline constexpr int kHttpRequest = 0x2000;  // web::HttpRequestError (platform/web/http_wire.h)
inline constexpr int kWebServer = 0x3000;    // web::WebError (platform/web/web_error.h)
}  // namespace error_block

// Names the block of an enum whose values are a domain's codes:
//   template <> struct ErrorDomain<FileError> {
//     static constexpr int kBase = error_block::kRecordFile;
//   };
template <typename E>
struct ErrorDomain;

template <typename E>
concept ErrorCode = std::is_enum_v<E> && requires {
  { ErrorDomain<E>::kBase } -> std::convertible_to<int>;
};

// A failure must be looked at: a call whose Status is dropped does not
// compile warning-free.
class [[nodiscard]] Status {
 public:
  Status() = default;
  // A failure of a domain, with its text.
  template <ErrorCode E>
  Status(E code, std::string text) : code_(static_cast<int>(code)), text_(std::move(text)) {}

  static Status Ok() { return Status(); }
  // A failure that the system reported as `error` (an errno value). A
  // value outside errno's range (0 from a call that set none) still makes
  // a failure: EIO, the system's "input/output error".
  static Status System(int error, std::string text) {
    Status s;
    s.code_ = error > 0 && error < error_block::kSystemEnd ? error : EIO;
    s.text_ = std::move(text);
    return s;
  }

  bool ok() const { return code_ == 0; }
  // Whether the failure is `code`.
  template <ErrorCode E>
  bool Is(E code) const {
    return code_ == static_cast<int>(code);
  }
  // Whether the failure is one of domain E's codes.
  template <ErrorCode E>
  bool IsIn() const {
    return code_ > ErrorDomain<E>::kBase && code_ < ErrorDomain<E>::kBase + error_block::kSize;
  }
  // Whether the system reported the failure, and its errno value (0 when
  // the failure is another domain's, or none).
  bool IsSystem() const { return code_ > 0 && code_ < error_block::kSystemEnd; }
  int system_error() const { return IsSystem() ? code_ : 0; }

  // The code as a number, for logs and test messages.
  int code() const { return code_; }
  // Operator-facing text of the failure; empty when ok().
  const std::string& text() const { return text_; }

 private:
  int code_ = 0;
  std::string text_;
};

}  // namespace quillmar
