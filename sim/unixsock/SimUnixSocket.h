// Unix stream sockets of the lab's stand-ins (the peers' control socket, the sync mate link):
// a listening socket only its owner can reach, the connections it takes watched by the world.
#pragma once

#include <sys/un.h>

#include <string>

#include "base/Bk/BkWorld.h"

// The address of path; false when the path is empty or too long for one.
bool simUnixAddress(const std::string &path, sockaddr_un *sa);

// Listens at path (a socket left there before is replaced), the owner's alone from its first
// moment, non-blocking; the world calls cb with user when a connection waits. The socket, or -1
// with *err (the path and why); *sensor is the watch to unregister.
int simUnixListen(BkWorld *world, const std::string &path, BkSensorHandleRdFd cb, void *user,
                  BkSensorRdFd **sensor, std::string *err);

// One waiting connection, non-blocking, its reads watched the same way; -1 when none is taken.
int simUnixAccept(BkWorld *world, int listenFd, BkSensorHandleRdFd cb, void *user,
                  BkSensorRdFd **sensor);

// A blocking connection to path; -1 with errno when it cannot be made.
int simUnixConnect(const std::string &path);
