// The entry routine: one archiving run over the command line.
#pragma once

namespace zorvix {

// Exit status: 0 when the whole run did what was asked, 1 when it finished
// but some file could not be compressed, extracted or compared equal, 2 when
// a fatal error ended it.
int run_zorvix(int argc, char** argv);

}  // namespace zorvix
