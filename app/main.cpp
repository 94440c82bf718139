#include <cstdio>

int main() {
  std::fputs("tarn: the command line is not built yet\n", stderr);
  return 64;
}
