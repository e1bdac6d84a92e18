#include "init.h"

int main() {
  orvansync::init();
  return 0;
}
