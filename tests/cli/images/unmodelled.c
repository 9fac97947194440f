/* Writes a register of a peripheral the virtual board does not model (ADC0),
   then counts for minutes: a strict run stops at the write, a lenient one
   warns and goes on. */
void reset(void);
__attribute__((section(".intvecs"), used)) void (*const vectors[])(void) = {
    (void (*)(void))0x20000400, reset};

volatile unsigned count;

void reset(void) {
  *(volatile unsigned *)0x40038000 = 1; /* ADC0 ADCACTSS */
  count = 0;
  while (count != 0xFFFFFFFFu) {
    count = count + 1;
  }
  for (;;) {
  }
}
