// A database of its own on the PostgreSQL server that test/support/pg-server starts (.ci/run
// starts one and exports its QALM_PG_* variables), for the tests of the database layer on its
// PostgreSQL driver. Without such a server, or without the driver, available() says why and the
// test skips with that message.
//
// Hosts: the driver reaches host H through the socket directory <dir>/pg/H, a link to the
// server's socket directory: hostUp(H) makes the link, hostDown(H) removes it and ends every
// session opened for H, as a server that goes away does.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Xdi/XdiPg.h"
#include "platform/Xdi/XdiSql.h"

namespace qtest {

class PgTestDb {
 public:
  // The test accounts (created on the server when missing) and their password.
  static constexpr const char *kUser = "XDI_USER";
  static constexpr const char *kSys = "XDI_SYS";
  static constexpr const char *kPasswd = "XDI_TEST_PW";

  // The reason the tests cannot run, or empty when they can.
  static std::string available() {
    if (xdiPgAvailable() != uTrue) return "built without the PostgreSQL driver (no libpq-dev)";
    if (env("QALM_PG_SOCKDIR").empty() || env("QALM_PG_PORT").empty())
      return "no PostgreSQL server: start one with test/support/pg-server and export its "
             "QALM_PG_* lines (.ci/run does)";
    return "";
  }

  // A fresh database under dir; false with *why on failure.
  bool create(const std::string &dir, std::string *why) {
    static std::atomic<int> seq{0};
    mName = "xt_" + std::to_string(getpid()) + "_" + std::to_string(seq++);
    mHosts = dir + "/pg";
    std::filesystem::create_directories(mHosts);
    mPort = static_cast<uint32_t>(strtoul(env("QALM_PG_PORT").c_str(), nullptr, 10));
    // The accounts may already be there (other tests): a refused CREATE ROLE is not a failure.
    // Quoted: the layer upper-cases its accounts.
    admin("CREATE ROLE \"" + std::string(kUser) + "\" LOGIN PASSWORD '" + kPasswd + "'", nullptr);
    admin("CREATE ROLE \"" + std::string(kSys) + "\" SUPERUSER LOGIN PASSWORD '" + kPasswd + "'",
          nullptr);
    if (!admin("CREATE DATABASE " + mName + " OWNER \"" + kUser + "\" TEMPLATE template0", why))
      return false;
    mMade = true;
    mDriver = xdiPgDriver(mName.c_str(), mHosts.c_str());
    if (mDriver == nullptr) return *why = "no driver for " + mHosts, false;
    return true;
  }
  ~PgTestDb() {
    if (mMade) admin("DROP DATABASE IF EXISTS " + mName + " WITH (FORCE)", nullptr);
  }

  XdiSqlDriver *driver() const { return mDriver; }
  uint32_t port() const { return mPort; }
  const std::string &name() const { return mName; }

  void hostUp(const std::string &host) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(env("QALM_PG_SOCKDIR"), mHosts + "/" + host, ec);
  }
  void hostDown(const std::string &host) {
    std::filesystem::remove(mHosts + "/" + host);
    // The sessions the driver opened for that host name (its application name).
    admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + mName +
              "' AND application_name = 'qalm-xdi " + host + "'",
          nullptr);
  }

  // Runs sql as the server's administrator on its own connection; false with *why.
  bool admin(const std::string &sql, std::string *why) {
    const std::string sock = env("QALM_PG_SOCKDIR");
    const std::string parent = std::filesystem::path(sock).parent_path().string();
    const std::string host = std::filesystem::path(sock).filename().string();
    XdiSqlDriver *was = xdiSqlGetDriver();
    xdiSqlSetDriver(xdiPgDriver("postgres", parent.c_str()));
    const std::string option = "DSN=" + host + ";PORT_NO=" + std::to_string(mPort) + ";TIMEOUT=5";
    bool ok = xdiSqlConnect(kConn, env("QALM_PG_ADMIN").c_str(),
                            env("QALM_PG_ADMIN_PASSWD").c_str(), option.c_str()) == XDI_SQL_SUCCESS;
    if (ok) {
      xdiSqlSetAutocommit(kConn, uTrue);
      ok = xdiSqlExecImmediate(kConn, sql.c_str()) >= 0;
    }
    if (!ok && why != nullptr) *why = sql + ": " + xdiSqlGetStatus()->mMessage;
    if (xdiSqlIsConnected(kConn)) xdiSqlDisconnect(kConn);
    xdiSqlSetDriver(was);
    return ok;
  }

 private:
  static constexpr const char *kConn = "PG_TEST_ADMIN";
  static std::string env(const char *name) {
    const char *v = getenv(name);
    return v != nullptr ? v : "";
  }
  std::string mName;
  std::string mHosts;
  uint32_t mPort = 0;
  bool mMade = false;
  XdiSqlDriver *mDriver = nullptr;
};

}  // namespace qtest
