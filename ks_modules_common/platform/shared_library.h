// A shared library opened at run time instead of at program start, so that runs which
// never need it (help, version, capability queries) do not pay for loading it.
#pragma once

#include <string>

namespace ks {

// Owns one dlopen handle; the library stays loaded for the object's lifetime.
class SharedLibrary {
 public:
  // Opens `soname` with every symbol bound at once. On failure is_open() is false and
  // error() names the library and the loader's reason.
  explicit SharedLibrary(const char* soname);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  [[nodiscard]] bool is_open() const { return handle_ != nullptr; }
  // Why opening or the last failed resolve() failed; empty while nothing failed.
  [[nodiscard]] const std::string& error() const { return error_; }

  // Points `slot` (a function pointer) at the library's entry point `name`. Returns
  // false and sets error() when the library is not open or lacks `name`; `slot` is then
  // left null.
  template <class Function>
  [[nodiscard]] bool resolve(const char* name, Function*& slot) {
    slot = reinterpret_cast<Function*>(symbol(name));
    return slot != nullptr;
  }

 private:
  void* symbol(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace ks
