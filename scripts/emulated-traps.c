/* Preloaded into 32-bit Wine where it runs through CPU emulation (scripts/emulation-library.sh builds it): the
 * emulator hands a fault's signal to the program with no trap number in its context (-1), and Wine decides from that
 * number what a fault is, so every fault it should have dealt with (a thread's stack growing, a program's own
 * exception) became an illegal instruction that ended the process. Fills the number in from the signal and its code,
 * as the kernel would have set it, before Wine's handler runs; a context that has one is left alone. No C library
 * headers: this is built with the host's compiler (-m32 -nostdlib), which may have no 32-bit C library to link with. */

/* The i386 layouts of siginfo_t's head, struct sigaction and ucontext_t's register block. */
typedef struct { int signo, error, code; void *address; } SignalInfo;
typedef struct { void *handler; unsigned long mask[32]; int flags; void *restorer; } SignalAction;
typedef void (*Handler)(int, SignalInfo *, void *);
typedef int (*SigactionFunction)(int, const SignalAction *, SignalAction *);
extern void *dlsym(void *, const char *);

enum { kSigIll = 4, kSigTrap = 5, kSigBus = 7, kSigFpe = 8, kSigSegv = 11, kSaSiginfo = 4, kSiKernel = 0x80,
       kSignals = 65 };
/* Register block at 20 bytes into ucontext_t (flags, link, the signal stack); the trap number is its 13th word. */
enum { kTrapNumberOffset = 20 + 12 * 4 };

static Handler handlers[kSignals];

/* The x86 trap the kernel reports with each signal (-1 for a signal no fault raises). */
static int trapFor(int signal, int code) {
  switch (signal) {
  case kSigSegv: return code == kSiKernel ? 13 : 14;  /* general protection (no address), else a page fault */
  case kSigBus: return code == 1 ? 17 : 14;           /* misaligned (BUS_ADRALN), else a page fault */
  case kSigIll: return 6;                             /* invalid opcode */
  case kSigTrap: return code == 2 ? 1 : 3;            /* single step (TRAP_TRACE), else a breakpoint */
  case kSigFpe: return code == 1 || code == 2 ? 0 : 16; /* integer divide (by zero, overflow), else the FPU's */
  }
  return -1;
}

static void withTrapNumber(int signal, SignalInfo *info, void *context) {
  int *trap = (int *)((char *)context + kTrapNumberOffset);
  if (*trap == -1) *trap = trapFor(signal, info->code);
  handlers[signal](signal, info, context);
}

/* Wine installs its fault handlers through sigaction: each one of those signals is put behind withTrapNumber, and
 * asked for, the handler reads back as the one installed. */
int sigaction(int signal, const SignalAction *action, SignalAction *old) {
  static SigactionFunction next;
  if (!next) next = (SigactionFunction)dlsym((void *)-1L /* RTLD_NEXT */, "sigaction");
  int fault = signal > 0 && signal < kSignals && trapFor(signal, 0) != -1;
  Handler before = fault ? handlers[signal] : 0;
  SignalAction wrapped;
  if (fault && action && (action->flags & kSaSiginfo)) {
    wrapped = *action;
    handlers[signal] = (Handler)action->handler;
    wrapped.handler = (void *)withTrapNumber;
    action = &wrapped;
  }
  int rc = next(signal, action, old);
  if (old && fault && old->handler == (void *)withTrapNumber) old->handler = (void *)before;
  return rc;
}

