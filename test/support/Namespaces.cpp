/*
 * Unshares the requested namespaces and sets loopback up in a new network namespace, where it
 * starts down.
 */
#include "Namespaces.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qtest {

static bool loopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    // Adds IFF_UP to the flags just read, keeping the others.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  // close() may change errno, which the caller reports.
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool enterOwnNamespaces(int flags) {
  if (unshare(flags) != 0) return false;
  if ((flags & CLONE_NEWNET) != 0) return loopbackUp();
  return true;
}

}  // namespace qtest
