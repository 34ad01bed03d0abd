/* Stands in for a 7z.so that lacks CreateObject. */
int NotCreateObject(void) { return 0; }
