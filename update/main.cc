#include "update/update.h"

int main(int argc, char** argv) {
  return qat::run_update(argc, argv);
}
