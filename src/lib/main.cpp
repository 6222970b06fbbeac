// Placeholder entry until start-up lands: the executable must exist, link no toolkit,
// and carry its resources.
int main() { return 0; }
