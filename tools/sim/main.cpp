// orvansync-sim: local stand-ins for the WithSecure API, a Salesforce
// organisation and a Teams webhook, so that orvansync can run without them.

#include "sim/program.h"

int main(int argc, char** argv) { return sim::RunProgram(argc, argv); }
