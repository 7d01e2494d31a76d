// Shared-memory resource lock; see resource_locker.h.
#include "ks_modules_common/utils/resource_locker.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Rounds of create-or-open and lock before a run that keeps losing the race to runs that
// take and release the same lock gives up.
constexpr int kTakeOverTries = 16;

// Whether the object that `fd` holds is the one that `object` names now.
bool carries_name(int fd, const std::string& object) {
  const UniqueFd named(::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0));
  if (!named.is_open()) return false;
  struct stat held {}, current {};
  return ::fstat(fd, &held) == 0 && ::fstat(named.get(), &current) == 0 && held.st_dev == current.st_dev &&
         held.st_ino == current.st_ino;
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
  // The run holds the lock through an advisory lock on the object for as long as it
  // lives, so the kernel lets go of it however the run ends. An object that nobody holds
  // was left by a run that ended without its release (killed, power lost) and is taken
  // over.
  for (int attempt = 0; attempt < kTakeOverTries; ++attempt) {
    bool created = true;
    UniqueFd fd(::shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.is_open() && errno == EEXIST) {
      created = false;
      fd.reset(::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0));
      if (!fd.is_open() && errno == ENOENT) continue;  // released meanwhile: try to create it again
    }
    if (!fd.is_open()) throw std::system_error(errno, std::generic_category(), "cannot create the lock '" + object + "'");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      fd.reset();
      if (error != EWOULDBLOCK) {
        throw std::system_error(error, std::generic_category(), "cannot take the lock '" + object + "'");
      }
      KS_LOG_ERROR("Module PID {}: Can't run more than one task on the resource '{}' at the same time",
                   _module_pid, _resource);
      return KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
    }
    // The holder removes the name before it lets go: a lock taken on an object that no
    // longer carries the name binds nobody, so start again.
    if (!carries_name(fd.get(), object)) continue;
    // From here the object is ours: remember it before anything can fail, so the release
    // still removes it.
    _shm = object;
    _lock_fd = std::move(fd);
    if (!created) {
      KS_LOG_WARNING("Module PID {}: Taking over the lock of the resource '{}' left by a run that ended without "
                     "releasing it",
                     _module_pid, _resource);
    }
    if (::ftruncate(_lock_fd.get(), 1) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot size the lock '" + object + "'");
    return KSCodes::KS_MODULE_NO_ERROR;
  }
  KS_LOG_ERROR("Module PID {}: Can't run more than one task on the resource '{}' at the same time", _module_pid,
               _resource);
  return KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
}

void ResourceLocker::unlock_resource_handling() {
  if (!_shm) return;
  // The name goes while the lock is still held; see lock_resource_handling.
  ::shm_unlink(_shm->c_str());
  _shm.reset();
  _lock_fd.reset();
}

}  // namespace ks
