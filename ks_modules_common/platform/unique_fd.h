// The one owner of an operating-system file descriptor: whatever opens a descriptor hands
// it to a UniqueFd at once, so no path out of a function (an early return, an exception)
// leaves it open.
#pragma once

namespace ks {

// An owned file descriptor (-1 for none), closed when it goes. Move-only: a moved-from
// object owns nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` over as it is, -1 (a failed open) included, so the result of an open can be
  // wrapped before it is checked.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Closes what this object owned and takes over what `other` owned.
  UniqueFd& operator=(UniqueFd&& other) noexcept;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // Gives the descriptor up to the caller, who closes it; -1 when there is none.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor owned so far (its close failure is not reported) and owns `fd`.
  void reset(int fd = -1);

  // Closes the descriptor now, for a caller that must know whether the close succeeded (a
  // file written through it, whose last data a failing close can lose). Returns 0, or -1
  // with errno set; the descriptor is gone either way. Nothing owned: 0.
  [[nodiscard]] int close();

 private:
  int fd_ = -1;
};

}  // namespace ks
