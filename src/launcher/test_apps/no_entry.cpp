// An application library without the entry symbol: the launcher must still show its window.
extern "C" int quorvane_not_the_entry() { return 0; }
