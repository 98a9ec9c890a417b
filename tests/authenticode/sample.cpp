// Signed by the tests in several ways; never run.
int main() {
  return 0;
}
