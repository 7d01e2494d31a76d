// Shared-memory resource lock; see resource_locker.h.
#include "ks_modules_common/utils/resource_locker.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/shared_library.h"

namespace ks {
namespace {

// libcrypto is opened on first use: loading it costs every run of a module program at
// start-up, while only the runs that take a lock ever need a digest.
class DigestLibrary {
 public:
  DigestLibrary() : library_("libcrypto.so.3") {
    complete_ = library_.is_open() && library_.resolve("EVP_Digest", digest_) &&
                library_.resolve("EVP_sha256", sha256_);
  }

  // The SHA-256 digest of `text` into `out`; throws std::runtime_error when libcrypto
  // cannot be loaded or the digest fails.
  unsigned int sha256(std::string_view text, unsigned char (&out)[EVP_MAX_MD_SIZE]) const {
    if (!complete_) throw std::runtime_error(library_.error());
    unsigned int length = 0;
    if (digest_(text.data(), text.size(), out, &length, sha256_(), nullptr) != 1)
      throw std::runtime_error("SHA-256 digest failed");
    return length;
  }

 private:
  SharedLibrary library_;
  decltype(&::EVP_Digest) digest_ = nullptr;
  decltype(&::EVP_sha256) sha256_ = nullptr;
  bool complete_ = false;
};

std::string sha256_hex_prefix(std::string_view text, size_t digits) {
  static const DigestLibrary crypto;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = crypto.sha256(text, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length && hex.size() < digits; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

ResourceLocker::ResourceLocker(std::string resource, int module_pid)
    : _resource(std::move(resource)), _module_pid(module_pid) {}

ResourceLocker::~ResourceLocker() { unlock_resource_handling(); }

std::string ResourceLocker::lock_name(std::string_view module_name, std::string_view resource) {
  return fmt::format("sem.{}_{}_{}", KS_MUTEX_NAME, module_name, sha256_hex_prefix(resource, 16));
}

int ResourceLocker::lock_resource_handling() {
  const std::string object = fmt::format("/{}", lock_name(setts().MODULE_NAME, _resource));
  int fd = ::shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      KS_LOG_ERROR("Module PID {}: Can't run more than one task on the resource '{}' at the same time",
                   _module_pid, _resource);
      return KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
    }
    throw std::system_error(errno, std::generic_category(), "cannot create the lock '" + object + "'");
  }
  // From here the object is ours: remember it before anything can fail, so the release
  // still removes it.
  _shm = object;
  int sized = ::ftruncate(fd, 1);
  int error = errno;
  ::close(fd);
  if (sized != 0) throw std::system_error(error, std::generic_category(), "cannot size the lock '" + object + "'");
  return KSCodes::KS_MODULE_NO_ERROR;
}

void ResourceLocker::unlock_resource_handling() {
  if (!_shm) return;
  ::shm_unlink(_shm->c_str());
  _shm.reset();
}

}  // namespace ks
