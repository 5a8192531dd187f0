// The program's run from the command line to its final message.
#pragma once

namespace plyx {

// Runs plyx on the installed platform's argument list; never returns.
[[noreturn]] void RunPlyx();

}  // namespace plyx
