/*
 * Gives tests overlay, read-only and tmpfs mounts that the rest of the system does not see. Each
 * mount() first has private_mounts() put the calling thread into its own mount namespace, then
 * mounts. It returns an empty text on success, else the step that failed with errno's message. The
 * destructors undo what was mounted.
 */
#include "hv/test/private_mounts.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace hv::test {

namespace fs = std::filesystem;

namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A mount namespace of this thread's own, whose mounts reach no other: once per thread.
std::string private_mounts() {
  thread_local bool done = false;
  if (done) return {};
  if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
  // The new namespace begins with copies of the existing mounts, and shared ones would still pass
  // new mounts back, so the whole tree is made private first.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
  done = true;
  return {};
}

}  // namespace

std::string enter_private_mounts() { return private_mounts(); }

OverlayMount::OverlayMount(const fs::path& dir)
    : lower_(dir / "lower"), upper_(dir / "upper"), work_(dir / "work"), merged_(dir / "merged") {
  for (const fs::path& p : {lower_, upper_, work_, merged_}) fs::create_directories(p);
}

OverlayMount::~OverlayMount() {
  // Runs on the thread that mounted, whose namespace holds the mount. MNT_DETACH lets it go
  // through while files are still open there.
  if (mounted_) ::umount2(merged_.c_str(), MNT_DETACH);
}

std::string OverlayMount::mount() {
  if (std::string why = private_mounts(); !why.empty()) return why;
  const std::string options =
      "lowerdir=" + lower_.string() + ",upperdir=" + upper_.string() + ",workdir=" + work_.string();
  if (::mount("overlay", merged_.c_str(), "overlay", 0, options.c_str()) != 0) return failed("mount -t overlay");
  mounted_ = true;
  return {};
}

ReadOnlyMount::~ReadOnlyMount() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::string ReadOnlyMount::mount() {
  if (std::string why = private_mounts(); !why.empty()) return why;
  if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed("mount --bind");
  // Set before the remount, so that the destructor also undoes a bind that could not be made
  // read-only. Two calls are needed because a plain bind ignores MS_RDONLY.
  mounted_ = true;
  if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return failed("mount -o remount,ro,bind");
  return {};
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::string TmpfsMount::mount() {
  if (std::string why = private_mounts(); !why.empty()) return why;
  const std::string options = "size=" + std::to_string(bytes_) + ",mode=0700";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return failed("mount -t tmpfs");
  mounted_ = true;
  return {};
}

}  // namespace hv::test
