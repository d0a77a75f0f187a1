/* A library with nothing in it but its version record (given by the build). */
int vantrel_versioned_fixture(void) { return 0; }
