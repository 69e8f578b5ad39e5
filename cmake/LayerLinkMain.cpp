// The entry point of the layer link checks: linking is the check, running does nothing.
int main() { return 0; }
