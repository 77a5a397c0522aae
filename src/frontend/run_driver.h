// The entry routine: one archiving run over the command line.
#pragma once

namespace zorvix {

// Exit status of a run.
enum ExitStatus {
  kExitSuccess = 0,  // the whole run did what was asked
  kExitProblem = 1,  // the run finished, but some file was left out, not
                     // written or refused, differed, or the body was cut short
  kExitFatal = 2,    // a fatal error ended the run
};

int run_zorvix(int argc, char** argv);

}  // namespace zorvix
