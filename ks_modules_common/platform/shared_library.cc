// dlopen/dlsym behind SharedLibrary; see shared_library.h.
#include "ks_modules_common/platform/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace ks {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  // RTLD_NOW: a missing symbol of a dependency shows here, not in the middle of a write.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    error_ = fmt::format("Unable to load the library '{}': {}", soname_, reason != nullptr ? reason : "unknown error");
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) error_ = fmt::format("The library '{}' lacks the entry point '{}'", soname_, name);
  return address;
}

}  // namespace ks
