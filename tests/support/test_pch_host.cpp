// Hosts the precompiled test headers that every test program reuses; it is
// built, never run.
int main() { return 0; }
