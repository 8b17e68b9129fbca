/* A shared object without the entry function: refused. */
int quon_test_plugin_without_entry(void) { return 1; }
