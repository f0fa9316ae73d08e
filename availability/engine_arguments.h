// Reading the engine's options out of a program's arguments, and their --help
// block: one table for every program built on the engine.
#pragma once

#include <string>
#include <vector>

#include "availability/engine_options.h"

namespace vorquel::availability {

enum class ArgumentUse { NotOurs, Taken, Bad };

// Looks at argv[*i] ("--name value" or "--name=value"); when it is one of the
// engine's options, stores it, moves *i past it (and its value) and gives
// Taken; a bad value gives Bad and a one-line message in *error.
ArgumentUse TakeEngineArgument(int argc, const char* const* argv, int* i, EngineOptions* options,
                               std::string* error);

// Takes every engine option out of argv and gives the others, argv[0] first,
// in *rest for the program's own parser.
bool SplitEngineArguments(int argc, const char* const* argv, EngineOptions* options,
                          std::vector<const char*>* rest, std::string* error);

// The --help block of the options above.
const char* EngineUsage();

}  // namespace vorquel::availability
