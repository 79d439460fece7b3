/* Preloaded into 32-bit Wine where it runs through CPU emulation, with emulated-traps.c in one library
 * (scripts/emulation-library.sh): the emulator keeps one descriptor table for all threads of a process, so the
 * thread-area entries each thread sets (the C library's for %gs, Wine's for %fs) hold whichever thread set them last,
 * and a thread that loads %gs or %fs again (Wine does, in its signal handlers and system calls) runs with another
 * thread's C library area or Windows thread block. The LDT is one per process on the real kernel too, so each thread
 * gets an LDT entry of its own for its C library area, and Wine is turned to its own per-thread LDT entries for %fs.
 * KAVORIN_EMULATED_THREADS_LOG=1 (through the emulator's QEMU_SET_ENV) says each entry set, on standard error. */

/* struct user_desc (i386): flags 0x51 are seg_32bit, limit_in_pages and useable, as the C library sets its own. */
typedef struct { unsigned entry, base, limit, flags; } Descriptor;
typedef struct { unsigned long words[2]; } SignalSet;
typedef void *(*StartRoutine)(void *);
typedef int (*PthreadCreate)(void *, const void *, StartRoutine, void *);
typedef long (*SyscallFunction)(long, long, long, long, long, long, long);
extern void *dlsym(void *, const char *);
extern int *__errno_location(void);
extern int pthread_key_create(unsigned *, void (*)(void *));
extern int pthread_setspecific(unsigned, const void *);
extern char *getenv(const char *);

enum { kSysWrite = 4, kSysModifyLdt = 123, kSysSchedYield = 158, kSysSigprocmask = 175, kSysSetThreadArea = 243 };
enum { kENOSYS = 38, kLdtWrite = 1, kDescriptorFlags = 0x51, kSigSetmask = 2, kLdtSelector = 4 | 3 };
/* The top of the LDT's 8192 entries, far from the low end where Wine allocates its own (from 512 up, once %gs is an
 * LDT selector). Slots are handed out in turn, so an ended thread's entry is taken again only after a thousand
 * others: a thread still on its way out never sees its entry rewritten. */
enum { kLastEntry = 8191, kSlots = 1024 };

static struct { StartRoutine start; void *arg; SignalSet mask; } starts[kSlots];
static int taken[kSlots];
static unsigned nextSlot;
static unsigned slotKey;
static int haveSlotKey;
/* The thread-area entry the C library set for the main thread: the one its thread starts set for each new thread. */
static unsigned short libraryGs;
static int creating;
static int logging;

static long rawSyscall(long number, long a, long b, long c, long d) {
  long result;
  /* %ebx is the PIC register here: swapped in and out by hand. */
  __asm__ volatile("xchg %%ebx, %%edi; int $0x80; xchg %%ebx, %%edi"
                   : "=a"(result) : "0"(number), "D"(a), "c"(b), "d"(c), "S"(d) : "memory");
  return result;
}

/* A line on standard error, with NUMBER after WHAT unless it is -1. */
static void say(const char *what, unsigned number) {
  char line[112];
  int n = 0;
  for (const char *p = "emulated-threads: "; *p; p++) line[n++] = *p;
  for (; *what && n < 96; what++) line[n++] = *what;
  char digits[10];
  int k = 0;
  if (number != (unsigned)-1) do digits[k++] = (char)('0' + number % 10); while ((number /= 10) && k < 10);
  while (k) line[n++] = digits[--k];
  line[n++] = '\n';
  rawSyscall(kSysWrite, 2, (long)line, n, 0);
}

static unsigned short currentGs(void) {
  unsigned short selector;
  __asm__ volatile("mov %%gs, %0" : "=r"(selector));
  return selector;
}
/* The base of %gs as loaded now: the C library's thread block, whose first word is its own address. */
static unsigned currentArea(void) {
  unsigned base;
  __asm__ volatile("mov %%gs:0, %0" : "=r"(base) : : "memory");
  return base;
}
static void loadGs(unsigned short selector) { __asm__ volatile("mov %0, %%gs" : : "r"(selector) : "memory"); }

static int takeSlot(void) {
  for (int tries = 0; tries < kSlots; tries++) {
    unsigned slot = __atomic_fetch_add(&nextSlot, 1, __ATOMIC_RELAXED) % kSlots;
    int free = 0;
    if (__atomic_compare_exchange_n(&taken[slot], &free, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return (int)slot;
  }
  return -1;
}
static void freeSlot(int slot) { __atomic_store_n(&taken[slot], 0, __ATOMIC_RELEASE); }

/* Points %gs at the slot's LDT entry, set to the base %gs has now. Left as it was if the entry cannot be set. */
static void ownThreadArea(int slot) {
  Descriptor descriptor = { (unsigned)(kLastEntry - slot), currentArea(), 0xfffff, kDescriptorFlags };
  long rc = rawSyscall(kSysModifyLdt, kLdtWrite, (long)&descriptor, sizeof descriptor, 0);
  if (rc != 0) {
    if (logging) say("an LDT entry could not be set: error ", (unsigned)-rc);
    freeSlot(slot);
    return;
  }
  loadGs((unsigned short)((kLastEntry - slot) << 3 | kLdtSelector));
  if (haveSlotKey) pthread_setspecific(slotKey, (void *)(long)(slot + 1));
  if (logging) say("%gs on LDT entry ", (unsigned)(kLastEntry - slot));
}

/* Runs as the thread ends (pthread_exit included); its %gs stays on the entry, which is not taken again soon. */
static void releaseSlot(void *value) { freeSlot((int)(long)value - 1); }

/* The new thread starts with every signal blocked (its creator's mask while it made it), so that nothing loads its
 * %gs again before it is on its own entry; then it takes the mask its creator had. */
static void *startOnOwnArea(void *slotValue) {
  int slot = (int)(long)slotValue;
  StartRoutine start = starts[slot].start;
  void *arg = starts[slot].arg;
  SignalSet mask = starts[slot].mask;
  ownThreadArea(slot);
  rawSyscall(kSysSigprocmask, kSigSetmask, (long)&mask, 0, sizeof mask);
  return start(arg);
}

/* Puts the C library's thread-area entry to this thread's base and loads %gs from it: the C library sets the new
 * thread's area in the entry %gs names, and the emulator loads the new thread's %gs from the creator's selector. */
static void onLibraryEntry(unsigned base) {
  Descriptor descriptor = { (unsigned)libraryGs >> 3, base, 0xfffff, kDescriptorFlags };
  rawSyscall(kSysSetThreadArea, (long)&descriptor, 0, 0, 0);
  loadGs(libraryGs);
}

int pthread_create(void *thread, const void *attributes, StartRoutine start, void *arg) {
  static PthreadCreate next;
  if (!next) next = (PthreadCreate)dlsym((void *)-1L /* RTLD_NEXT */, "pthread_create");
  if (!libraryGs) return next(thread, attributes, start, arg);
  int slot = takeSlot();
  SignalSet all = { { ~0ul, ~0ul } }, before;
  /* Without a slot the new thread cannot restore its mask: this thread then makes it unblocked, as it would. */
  if (slot >= 0) rawSyscall(kSysSigprocmask, kSigSetmask, (long)&all, (long)&before, sizeof all);
  else if (logging) say("no free LDT entry: a new thread keeps the shared area", (unsigned)-1);
  /* One thread start at a time: between setting the entry and the new thread's %gs loaded from it, no other. */
  while (__atomic_exchange_n(&creating, 1, __ATOMIC_ACQUIRE)) rawSyscall(kSysSchedYield, 0, 0, 0, 0);
  unsigned short own = currentGs();
  unsigned base = currentArea();
  onLibraryEntry(base);
  int rc;
  if (slot >= 0) {
    starts[slot].start = start;
    starts[slot].arg = arg;
    starts[slot].mask = before;
    rc = next(thread, attributes, startOnOwnArea, (void *)(long)slot);
    if (rc != 0) freeSlot(slot);
  } else {
    rc = next(thread, attributes, start, arg);
  }
  if (own == libraryGs) onLibraryEntry(base);
  else loadGs(own);
  __atomic_store_n(&creating, 0, __ATOMIC_RELEASE);
  if (slot >= 0) rawSyscall(kSysSigprocmask, kSigSetmask, (long)&before, 0, sizeof before);
  return rc;
}

/* Wine asks for a free thread-area entry for %fs once (set_thread_area with entry -1) and, given one, sets it again
 * for each thread: under the emulator all its threads would share it. Refused, Wine gives each thread an LDT entry. */
long syscall(long number, long a, long b, long c, long d, long e, long f) {
  static SyscallFunction next;
  if (!next) next = (SyscallFunction)dlsym((void *)-1L /* RTLD_NEXT */, "syscall");
  if (number == kSysSetThreadArea && a && ((Descriptor *)a)->entry == (unsigned)-1 && libraryGs) {
    if (logging) say("a new thread-area entry refused to Wine", (unsigned)-1);
    *__errno_location() = kENOSYS;
    return -1;
  }
  if (logging && number == kSysModifyLdt && (a == kLdtWrite || a == 0x11))
    say("Wine sets LDT entry ", ((Descriptor *)b)->entry);
  return next(number, a, b, c, d, e, f);
}

/* The main thread, before any other starts: onto its own LDT entry too. A process whose %gs is not the C library's
 * thread-area entry (none, or an LDT one already) is left as it is. */
__attribute__((constructor)) static void ownMainThreadArea(void) {
  const char *log = getenv("KAVORIN_EMULATED_THREADS_LOG");
  logging = log && log[0] == '1';
  unsigned short gs = currentGs();
  if (gs == 0 || (gs & 4)) return;
  libraryGs = gs;
  haveSlotKey = pthread_key_create(&slotKey, releaseSlot) == 0;
  int slot = takeSlot();
  if (slot >= 0) ownThreadArea(slot);
}
