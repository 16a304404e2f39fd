#include "main/startup.hpp"

int main(int argc, char** argv) {
  return quorvane::start_program(argc, argv);
}
