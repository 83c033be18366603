// labprovision <lab-file> <lab-directory>
// Writes the lab's segments and directory from the lab file and leaves them for the processes
// of the lab. A file that does not read is refused with its line and key, and nothing is
// written.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/lab/LabFile.h"
#include "sim/lab/LabProvision.h"

int main(int argc, char **argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf(
        "usage: labprovision <lab-file> <lab-directory>\n"
        "  writes the lab's configuration and CSCF segments and its directory from the lab\n"
        "  file, for the lab's processes; a file that does not read is refused with its line\n"
        "  and key, and nothing is written (sim/lab/lab.ini is commented line by line)\n%s",
        LabFile::help().c_str());
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr,
            "usage: labprovision <lab-file> <lab-directory> (--help: the lab file's form)\n");
    return 2;
  }
  LabFile f;
  std::string err;
  if (!f.read(argv[1], &err)) {
    fprintf(stderr, "labprovision: %s\n", err.c_str());
    return 1;
  }
  auto *p = new LabProvision();
  if (!p->run(f, argv[2], LabProvision::Keys{}, &err)) {
    fprintf(stderr, "labprovision: %s; nothing left behind\n", err.c_str());
    delete p;
    return 1;
  }
  p->keep();
  printf("labprovision: lab of host %u written to %s\n", f.mMyHost, argv[2]);
  fflush(stdout);
  // Without destructors: the segments stay for the processes of the lab.
  _exit(0);
}
