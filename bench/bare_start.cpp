// The cheapest process there is: the yardstick bench/handoff.sh measures a hand-over
// start against. Built static, so that not even the dynamic loader runs.
int main() { return 0; }
