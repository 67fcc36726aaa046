// The floor of a start: a program that does nothing, linked with the
// screensaver's libraries, so that loading them is all it costs.
int main() { return 0; }
