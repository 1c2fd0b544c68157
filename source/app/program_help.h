// The program's command-line help: what `veltrim --help` prints.
#pragma once

// The options, keys and environment variables a user can give the program.
const char* ProgramHelpText();
