/* Loads from an address where nothing is mapped: the run faults. */
void reset(void);
__attribute__((section(".intvecs"), used)) void (*const vectors[])(void) = {
    (void (*)(void))0x20000400, reset};

volatile unsigned sink;

void reset(void) {
  sink = *(volatile unsigned *)0xD0000000;
  for (;;) {
  }
}
