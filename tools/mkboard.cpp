// Placeholder until the board builder lands.
int main() { return 0; }
