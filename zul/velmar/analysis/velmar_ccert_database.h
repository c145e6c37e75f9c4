// velmar_ccert_database: the console seam of the engineering certificate
// database's access lock (VELMAR_MGR, velmar_ccert_database.cpp). The lock
// writes its prompts to an output stream and reads the operator's answers
// from an input stream: standard output and input unless a test or a host
// sets others. Not a header for hosts of the library.
#pragma once

#include <iosfwd>

namespace velmar::ccert_database {

// Sets the lock's input and output streams (borrowed); null restores
// standard input, respectively standard output.
void set_console(std::istream* in, std::ostream* out);

}  // namespace velmar::ccert_database
