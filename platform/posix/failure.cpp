/*
 * Turns errno values and refused opens into one failure record per thread, which GetLastError and
 * VxTakeLastFailure read back. For a refused or busy port it gathers facts about the device,
 * builds the user's sentence from them and stores it through setLastFailure, as setLastErrno does
 * for plain errors. The errno value travels as an argument, because the user, group and file
 * lookups made on the way can change errno itself. A later failure or SetLastError on the same
 * thread replaces the whole record.
 */
#include "platform/failure.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/failure_p.h"
#include "platform/posix/portlock.h"

namespace {
// One record per thread, so a failure on one thread cannot overwrite what another is about to
// report.
thread_local VxFailure t_last;

std::string realDevice(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string groupName(gid_t gid) {
  std::vector<char> buf(16384);
  struct group entry {};
  struct group* found = nullptr;
  // A return of 0 with found null means there is no such group, and the number is used instead.
  // The name points into buf, so it must be copied out before buf goes.
  if (::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) == 0 && found)
    return found->gr_name;
  return std::to_string(gid);
}

std::string userName(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found)
    return found->pw_name;
  return std::to_string(uid);
}

bool processHasGroup(gid_t gid) {
  // getgroups need not list the effective group, so that one is tested apart.
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(std::size_t(std::max(n, 0)));
  if (n > 0 && ::getgroups(n, groups.data()) < 0) return false;
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The groups /etc/group gives the user: what a fresh login would have.
bool userHasGroupOnLogin(gid_t gid) {
  std::vector<char> buf(16384);
  struct passwd entry {};
  struct passwd* me = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &me) != 0 || !me) return false;
  int n = 64;
  std::vector<gid_t> groups;
  for (int tries = 0; tries < 4; ++tries) {
    groups.resize(std::size_t(n));
    // When the array is too small, getgrouplist returns -1 and writes the needed count to n, so
    // the next try fits: with 70 groups, 64 fails and 70 succeeds.
    if (::getgrouplist(me->pw_name, me->pw_gid, groups.data(), &n) >= 0) {
      groups.resize(std::size_t(n));
      return std::find(groups.begin(), groups.end(), gid) != groups.end();
    }
  }
  return false;
}

// The example udev rule installed with velorn-scan's docs, found from the
// running program (<prefix>/bin/x -> <prefix>/<VELORN_UDEV_EXAMPLE>); empty when
// it is not there, as for a program run from its build tree.
std::string udevRuleExample() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string prefix(exe, std::size_t(n));
  // Drops the program's name, then its directory: /usr/bin/x becomes /usr/bin, then /usr. For /x
  // the empty test ends the loop early; a second rfind would find no slash and erase would throw.
  for (int up = 0; up < 2 && !prefix.empty(); ++up) prefix.erase(prefix.rfind('/'));
  const std::string path = prefix + "/" + VELORN_UDEV_EXAMPLE;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string{};
}

std::string octalMode(mode_t mode) {
  char buf[8];
  // The mask drops the file type bits: 020660 prints as 0660.
  std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
  return buf;
}

}  // namespace

namespace velorn::posix {

DWORD win32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ELOOP:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
    // EWOULDBLOCK equals EAGAIN on Linux, so adding an EAGAIN case would not compile.
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
    case ERANGE:
      return ERROR_INVALID_PARAMETER;
    case ENOTTY:
      return ERROR_BAD_DEVICE;
    case EIO:
    case EPIPE:
    case ESHUTDOWN:
      return ERROR_DEVICE_NOT_CONNECTED;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void setLastFailure(DWORD code, std::string reason, int osError) {
  // The values follow the field order of VxFailure, so the two must change together.
  t_last = {code, osError, osError ? std::strerror(osError) : std::string(), std::move(reason)};
}

void setLastErrno(int err) {
  setLastFailure(win32ErrorFromErrno(err), err ? std::strerror(err) : std::string(), err);
}

std::string permissionHint(const DeviceAccess& a) {
  // CreateFileW opens for reading and writing, so the group needs both bits: 0660 passes, 0640
  // does not.
  const bool groupMayOpen = (a.mode & S_IRGRP) && (a.mode & S_IWGRP);
  if (!groupMayOpen || a.groupIsRoot)
    return "only " + a.owner + " may open " + a.device + " (owner " + a.owner + ", group " +
           a.group + ", mode " + octalMode(a.mode) +
           "), so joining a group would not help; an administrator can give the group '" + a.group +
           "' access for good with a udev rule (MODE=\"0660\"" +
           (a.udevExample.empty() ? "" : "; an example: " + a.udevExample) +
           "), or until the device is re-created with: sudo chmod g+rw " + a.device;
  if (a.inGroupOnLogin && !a.inGroupNow)
    return "you were added to the group '" + a.group + "' that owns " + a.device +
           " after this session started: log out and in again (or run: newgrp " + a.group + ")";
  if (a.inGroupNow)
    return "the group '" + a.group + "' owns " + a.device + " and you are in it, yet access " +
           "is refused: an access control list or security module may be in the way " +
           "(see: getfacl " + a.device + ")";
  // Reached only when the group may open the device and the user is in it neither now nor on a
  // fresh login.
  return "your user must belong to the group '" + a.group + "' that owns " + a.device +
         ": sudo usermod -aG " + a.group + " \"$USER\", then log out and in again";
}

void setPermissionFailure(const std::string& path, int err) {
  std::string reason = std::strerror(err);
  DeviceAccess a;
  a.device = realDevice(path);
  struct stat st {};
  // If the device has vanished meanwhile, the reason stays the plain errno text without a hint.
  if (::stat(a.device.c_str(), &st) == 0) {
    a.mode = st.st_mode;
    a.owner = userName(st.st_uid);
    a.group = groupName(st.st_gid);
    a.groupIsRoot = st.st_gid == 0;
    a.inGroupNow = processHasGroup(st.st_gid);
    a.inGroupOnLogin = userHasGroupOnLogin(st.st_gid);
    a.udevExample = udevRuleExample();
    reason += " (" + permissionHint(a) + ")";
  }
  setLastFailure(ERROR_ACCESS_DENIED, std::move(reason), err);
}

void setBusyFailure(const std::string& path, int err) {
  std::string reason = "Port is in use by another program";
  const auto holders = deviceHolders(path);
  if (!holders.empty()) {
    reason += " (";
    // Two holders A and B give "(A; B)".
    for (std::size_t i = 0; i < holders.size(); ++i) reason += (i ? "; " : "") + holders[i];
    reason += ")";
  }
  setLastFailure(ERROR_SHARING_VIOLATION, std::move(reason), err);
}

}  // namespace velorn::posix

// On Linux an open refused with EACCES or EPERM lacks permission: a held port
// fails with EBUSY or a lock instead.
const VxOpenFailure VxAccessDeniedOnOpen = VxOpenFailure::PermissionDenied;

DWORD GetLastError() {
  return t_last.code;
}

void SetLastError(DWORD code) {
  // Clears the texts as well, so an old reason is never paired with the new code.
  t_last = {code, 0, {}, {}};
}

VxFailure VxTakeLastFailure() {
  return t_last;
}
