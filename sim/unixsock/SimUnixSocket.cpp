/*
 * Opens Unix stream sockets for three uses: listening, taking a connection and making one.
 * Listening and accepted sockets are non-blocking and watched by the world through simUnixWatch,
 * while a connecting one blocks and is not watched. A socket is closed here when a later step
 * fails; on success the caller owns it, and the watch if there is one.
 */
#include "sim/unixsock/SimUnixSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

BkSensorRdFd *simUnixWatch(BkWorld *world, int fd, BkSensorHandleRdFd cb, void *user) {
  BkSensorRdFdOpt o;
  bkSensorRdFdOptSetDefault(&o);
  o.mHandleRdFd = cb;
  o.mFd = fd;
  o.mUserPtr = user;
  BkSensorRdFd *s = nullptr;
  return bkWorldRegister(world, &o, &s) == bkRtn_SUCCESS ? s : nullptr;
}

}  // namespace

bool simUnixAddress(const std::string &path, sockaddr_un *sa) {
  memset(sa, 0, sizeof(*sa));
  sa->sun_family = AF_UNIX;
  // The path must leave room for the zero that memset put at the end: with a 108-byte sun_path the
  // longest is 107.
  if (path.empty() || path.size() >= sizeof(sa->sun_path)) return false;
  memcpy(sa->sun_path, path.c_str(), path.size());
  return true;
}

int simUnixListen(BkWorld *world, const std::string &path, BkSensorHandleRdFd cb, void *user,
                  BkSensorRdFd **sensor, std::string *err) {
  *sensor = nullptr;
  sockaddr_un sa;
  if (!simUnixAddress(path, &sa)) return *err = path + ": path empty or too long", -1;
  // bind refuses a path that already exists, so an old socket file goes first; there is often
  // none, so the result is ignored.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Whoever reaches the socket commands the stand-in: no one but its owner, from the start.
  const mode_t mask = umask(0177);
  // bind creates the file under the umask, so 0177 leaves 0600 at once, with no gap as a later
  // chmod would have.
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
  umask(mask);
  if (!bound || listen(fd, 4) != 0) {
    *err = path + ": " + strerror(errno);
  } else if ((*sensor = simUnixWatch(world, fd, cb, user)) == nullptr) {
    *err = path + ": cannot watch the socket";
  } else {
    return fd;
  }
  if (fd >= 0) {
    close(fd);
    // Only a file that this call's own bind made is removed.
    if (bound) unlink(path.c_str());
  }
  return -1;
}

int simUnixAccept(BkWorld *world, int listenFd, BkSensorHandleRdFd cb, void *user,
                  BkSensorRdFd **sensor) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  if ((*sensor = simUnixWatch(world, fd, cb, user)) == nullptr) {
    close(fd);
    return -1;
  }
  return fd;
}

int simUnixConnect(const std::string &path) {
  sockaddr_un sa;
  if (!simUnixAddress(path, &sa)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    // close may change errno, and the caller is to see connect's.
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}
