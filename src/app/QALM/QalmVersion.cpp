// The version texts of the build; the build gives the release, date and directories.
#include <cstdio>

#include "app/QALM/QalmMain.h"

#ifndef QALM_VERSION_RELEASE
// These defaults apply when the build defines nothing. A value from the build must be a string
// literal, since the print functions join it to their texts at compile time.
#define QALM_VERSION_RELEASE "QALM"
#endif
#ifndef QALM_BUILD_DATE
#define QALM_BUILD_DATE ""
#endif
#ifndef QALM_SRC_DIR
#define QALM_SRC_DIR ""
#endif
#ifndef QALM_BUILD_ROOT
#define QALM_BUILD_ROOT ""
#endif
#ifndef QALM_PLATFORM_ROOT
#define QALM_PLATFORM_ROOT ""
#endif

const char *version_release = QALM_VERSION_RELEASE;
// The two literals are joined without a space, so the year runs straight into the hour. Both are
// fixed when this source is compiled.
const char *qel_time = __DATE__ __TIME__;
const char *qel_dir = QALM_SRC_DIR;
const char *qel_file = "";
const char *qel_view = "";
const char *version_string = "this version is for testing";

void print_version() {
  fputs(QALM_VERSION_RELEASE "\n" QALM_BUILD_DATE "\n\n", stdout);
  fflush(stdout);
}

// Flushed at once, so the text appears even when stdout is buffered and the program goes on
// running.
void print_version_detail() {
  fputs("QELVER QEL_REL : " QALM_VERSION_RELEASE
        "\n"
        "QELVER MAKE_DATE : " QALM_BUILD_DATE
        "\n"
        "QELVER QEL_HOME : " QALM_BUILD_ROOT
        "\n"
        "QELVER KOVA_HOME : " QALM_PLATFORM_ROOT "\n",
        stdout);
  fflush(stdout);
}

#undef QALM_VERSION_RELEASE
#undef QALM_BUILD_DATE
#undef QALM_SRC_DIR
#undef QALM_BUILD_ROOT
#undef QALM_PLATFORM_ROOT
