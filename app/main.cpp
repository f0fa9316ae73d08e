/*
 * Passes the command line to ProgramEntry; main itself returns zero.
 */
#include "app/program_state.h"

int main(int argc, char** argv) {
    vorquel::ProgramEntry(argc, argv);
}
