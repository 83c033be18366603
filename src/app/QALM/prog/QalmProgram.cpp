// The QALM process.
#include "app/QALM/QalmMain.h"

int main(int argc, char **argv) { return qalmMain(argc, argv); }
