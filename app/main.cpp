// Tavelo: the euro converter.
#include "app/window/program.h"

int main(int argc, char** argv) { return tavelo::window::runProgram(argc, argv); }
