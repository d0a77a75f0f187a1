/* A program with nothing in it but its RUNPATH and version record. */
int main(void) { return 0; }
