/* A do-nothing Windows program; it exists to carry the resources of app.rc. */
int main(void) { return 0; }
