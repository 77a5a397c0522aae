#include "frontend/run_driver.h"

int main(int argc, char** argv) { return zorvix::run_zorvix(argc, argv); }
