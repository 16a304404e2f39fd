/*
 * Runs return_large_blocks_when_freed before start_program, whose answer becomes the exit status.
 */
#include "main/startup.hpp"
#include "support/large_blocks.hpp"

int main(int argc, char** argv) {
  quorvane::return_large_blocks_when_freed();
  return quorvane::start_program(argc, argv);
}
