#include "inspect/inspect.h"

int main(int argc, char** argv) {
  return qat::run_inspect(argc, argv);
}
